// The Markdown parser and its table, task-list and footnote rules: the biggest
// part of the page's script, fetched once the first screen is up.
import ReactMarkdown from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { rehypeControlMarks } from '../common/controlMarks';

export { ReactMarkdown };
export const remarkPlugins = [remarkGfm];
export const rehypePlugins = [rehypeControlMarks];
