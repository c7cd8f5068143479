// The Markdown syntax and the hast steps an answer is drawn with: the parse
// worker runs them, and the checks against plain react-markdown pass the same.
import remarkGfm from 'remark-gfm';
import { rehypeControlMarks } from '../common/hiddenCharacters';
import { rehypeLongRuns } from './longRuns';

export const remarkPlugins = [remarkGfm];
export const rehypePlugins = [rehypeControlMarks, rehypeLongRuns];
/** The footnote heading is for screen readers only. */
export const FOOTNOTE_LABEL = { className: ['sr-only'] };
