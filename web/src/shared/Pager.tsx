// Page buttons under a table that shows one page of its rows at a time.
import { Button } from 'antd';
import { pagerItems } from './pages';
import './pager.css';

export function Pager({ pages, page, onPage }: { pages: number; page: number; onPage(page: number): void }) {
  if (pages <= 1) return null;
  return (
    <div className="pager">
      {pagerItems(pages, page).map((item) =>
        typeof item === 'number' ? (
          <Button key={item} size="small" type={item === page ? 'primary' : 'text'} onClick={() => onPage(item)}>
            {item + 1}
          </Button>
        ) : (
          <span key={item} className="pager-gap" aria-hidden="true">
            …
          </span>
        ),
      )}
    </div>
  );
}
