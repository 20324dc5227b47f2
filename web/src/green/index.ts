export { GreenStockPage } from './GreenStockPage';
