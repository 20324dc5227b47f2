export { NoteInput, type NoteInputProps } from './NoteInput';
export { splitSentences } from './suggest';
