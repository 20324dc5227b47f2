// The plan page's bean card pieces.
export { BeanEditor, type BeanEditorProps } from './BeanEditor';
export { StockRow, type StockRowProps } from './StockRow';
export { PriceRow, type PriceRowProps } from './PriceRow';
export { CalibrationTags, type CalibrationTagsProps } from './CalibrationTags';
