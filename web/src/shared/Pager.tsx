// Page buttons under a table that shows one page of its rows at a time.
import { Button } from 'antd';
import './pager.css';

export function Pager({ pages, page, onPage }: { pages: number; page: number; onPage(page: number): void }) {
  if (pages <= 1) return null;
  return (
    <div className="pager">
      {Array.from({ length: pages }, (_, i) => (
        <Button key={i} size="small" type={i === page ? 'primary' : 'text'} onClick={() => onPage(i)}>
          {i + 1}
        </Button>
      ))}
    </div>
  );
}
