// The two copy forms of a rendered Markdown table.

export interface TableCell {
  header: boolean;
  text: string;
}

export interface TableRows {
  /** Every row in document order, head rows first. */
  all: TableCell[][];
  /** Header cells of the table head. */
  headerCells: string[];
  /** Rows of the table body. */
  body: string[][];
}

export const cellText = (raw: string): string => raw.replace(/\s+/g, ' ').trim();

/** The rows of a table, and of the tables that carry on its body (a long table's later pieces). */
export function readTable(table: HTMLTableElement, more: HTMLTableElement[] = []): TableRows {
  const all: TableCell[][] = [];
  const headerCells: string[] = [];
  const body: string[][] = [];
  for (const row of [table, ...more].flatMap((t) => Array.from(t.rows))) {
    const cells = Array.from(row.cells).map((c) => ({ header: c.tagName === 'TH', text: cellText(c.textContent ?? '') }));
    all.push(cells);
    const section = row.parentElement?.tagName;
    if (section === 'THEAD') headerCells.push(...cells.filter((c) => c.header).map((c) => c.text));
    else if (section === 'TBODY' || section === 'TABLE') body.push(cells.map((c) => c.text));
  }
  return { all, headerCells, body };
}

export function toTsv(rows: TableRows): string {
  return rows.all.map((r) => r.map((c) => c.text).join('\t')).join('\n');
}

/** Null when the table has no row at all: then nothing is copied. */
export function toMarkdown(rows: TableRows): string | null {
  let header = rows.headerCells;
  let body = rows.body;
  if (header.length === 0) {
    if (rows.all.length === 0) return null;
    header = rows.all[0].map((c) => c.text);
    body = rows.all.slice(1).map((r) => r.map((c) => c.text));
  }
  const columns = Math.max(1, header.length, ...body.map((r) => r.length));
  const line = (cells: string[]) => {
    const filled = Array.from({ length: columns }, (_, i) => (cells[i] ?? '').replace(/\|/g, '\\|'));
    return '| ' + filled.join(' | ') + ' |';
  };
  return [line(header), '| ' + Array(columns).fill('---').join(' | ') + ' |', ...body.map(line)].join('\n');
}
