export { GreenStockPage, type GreenStockPageProps } from './GreenStockPage';
