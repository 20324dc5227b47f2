export { RoastedStockPage, type RoastedStockPageProps } from './RoastedStockPage';
