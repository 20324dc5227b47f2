export { RoastedStockPage } from './RoastedStockPage';
