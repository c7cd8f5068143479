import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshPage, leavePage, type FakeHost } from '../testing';
import { uiStore } from '../stores/uiStore';
import type { Attachment } from '../stores/types';
import { composerStore, initialComposerState } from '../stores/composerStore';
import {
  attachFiles,
  attachFromDialog,
  mergeAttachments,
  preparePicture,
  setPictureDecoder,
  shrinkSize,
  type PictureDecoder,
} from './attachments';

let host: FakeHost;
const MiB = 1024 * 1024;

/** Decodes "data:<type>;base64,..." as a picture whose size the test chose per media type. */
const sizes: Record<string, [number, number] | null> = {};
const fakeDecoder: PictureDecoder = async (url) => {
  const type = /^data:([^;,]+)/.exec(url)?.[1] ?? '';
  const size = sizes[type] === undefined ? [100, 80] : sizes[type];
  if (!size) return null;
  return { width: size[0], height: size[1], encode: (w, h, t, q) => `data:${t};base64,${w}x${h}${q ? `@${q}` : ''}` };
};

beforeEach(() => {
  host = freshPage();
  composerStore.setState(initialComposerState());
  uiStore.setState({ language: 'en' });
  for (const k of Object.keys(sizes)) delete sizes[k];
  setPictureDecoder(fakeDecoder);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  setPictureDecoder(null);
  leavePage();
});

const waiting = () => composerStore.getState().attachments;
const error = () => composerStore.getState().attachmentError;

describe('shrinking', () => {
  it.each([
    [3000, 2000, { width: 1568, height: 1045, type: 'image/jpeg' }],
    [2000, 200, { width: 1568, height: 157, type: 'image/png' }],
    [200, 3000, { width: 105, height: 1568, type: 'image/png' }],
    [1000, 400, null],
    [1568, 1568, null],
  ])('%i × %i → %j', (w, h, out) => {
    expect(shrinkSize(w, h)).toEqual(out);
  });

  it('redraws SVG, BMP, ICO and TIFF as PNG; a TIFF it cannot decode is refused as a picture; others stay', async () => {
    sizes['image/tiff'] = null;
    sizes['image/png'] = null;
    sizes['image/svg+xml'] = [3000, 2000];
    expect(await preparePicture('data:image/svg+xml;base64,PHN2Zz4=', 'image/svg+xml')).toEqual({ data: 'data:image/jpeg;base64,1568x1045@0.85', mimeType: 'image/jpeg' });
    expect(await preparePicture('data:image/x-icon;base64,AA', 'image/x-icon')).toEqual({ data: 'data:image/png;base64,100x80', mimeType: 'image/png' });
    expect(await preparePicture('data:image/bmp;base64,AA', 'image/bmp')).toEqual({ data: 'data:image/png;base64,100x80', mimeType: 'image/png' });
    expect(await preparePicture('data:image/tiff;base64,AA', 'image/tiff')).toBeNull();
    expect(await preparePicture('data:image/png;base64,AA', 'image/png')).toEqual({ data: 'data:image/png;base64,AA', mimeType: 'image/png' });
    expect(await preparePicture('data:image/gif;base64,AA', 'image/gif')).toEqual({ data: 'data:image/gif;base64,AA', mimeType: 'image/gif' });
  });
});

describe('the waiting list', () => {
  const rec = (name: string, extra: Partial<Attachment> = {}): Attachment => ({ name, type: 'file', mimeType: 'text/plain', size: 1, content: name, ...extra });

  it('keeps one of each and at most ten: 8 waiting + 4 chosen → the first 2 of them', () => {
    const eight = Array.from({ length: 8 }, (_, i) => rec(`f${i}`));
    const four = ['a', 'b', 'c', 'd'].map((n) => rec(n));
    expect(mergeAttachments(eight, four).map((a) => a.name)).toEqual([...eight.map((a) => a.name), 'a', 'b']);
    expect(mergeAttachments([rec('x')], [rec('x'), rec('x', { path: '/other/x' }), rec('y'), rec('y')]).map((a) => a.path ?? a.name)).toEqual(['x', '/other/x', 'y']);
  });
});

describe('the file dialog', () => {
  const files: Record<string, unknown> = {};
  beforeEach(() => {
    for (const k of Object.keys(files)) delete files[k];
    host.answer('plugin:fs|read_file', ({ path }: Record<string, unknown>) => {
      const f = files[String(path)];
      if (f instanceof Error) throw f.message;
      if (typeof f === 'string') return [...new TextEncoder().encode(f)];
      return f;
    });
    host.answer('plugin:fs|read_text_file', ({ path }: Record<string, unknown>) => {
      const f = files[String(path)];
      if (typeof f !== 'string') throw 'not text';
      return f;
    });
  });
  const choose = (paths: unknown) => host.answer('plugin:dialog|open', paths);

  it('reads each kind by its extension and skips only the file it cannot read', async () => {
    files['C:\\docs\\report.pdf'] = new Uint8Array(2048);
    files['/p/photo.jpg'] = 'JPEGBYTES';
    files['/p/notes.txt'] = 'n'.repeat(200_000);
    files['/p/empty.txt'] = '';
    files['/p/big.png'] = new Uint8Array(12 * MiB);
    files['/p/broken.gif'] = new Error('disk gone');
    files['/p/latin1.cfg'] = [0x63, 0xe9, 0x21];
    files['/p/scan.tiff'] = 'TIFF';
    sizes['image/tiff'] = null;
    choose(['C:\\docs\\report.pdf', '/p/photo.jpg', '/p/notes.txt', 42, '/p/empty.txt', '/p/big.png', '/p/broken.gif', '/p/latin1.cfg', '/p/scan.tiff']);
    await attachFromDialog();

    const dialog = host.calls.find((c) => c.cmd === 'plugin:dialog|open')!.args as { filters: { name: string; extensions: string[] }[] };
    expect(dialog).toMatchObject({ multiple: true, directory: false });
    expect(dialog.filters.map((f) => [f.name, f.extensions.length])).toEqual([['All Files', 72], ['Images', 10]]);

    const [pdf, jpg, txt, empty, cfg, tiff, ...rest] = waiting();
    expect(rest).toEqual([]);
    expect(pdf).toEqual({
      name: 'report.pdf', type: 'file', path: 'C:\\docs\\report.pdf', mimeType: 'application/octet-stream', size: 2048,
      content: '[Attached binary file: report.pdf (2.0 KB, .pdf)]\nFull path: C:\\docs\\report.pdf\nTo read this file, use appropriate tools (ReadPDF for .pdf, Read for text-like formats, Bash/Python for Office files).',
    });
    expect(jpg).toEqual({ name: 'photo.jpg', type: 'image', path: '/p/photo.jpg', mimeType: 'image/jpeg', size: 9, data: `data:image/jpeg;base64,${btoa('JPEGBYTES')}` });
    expect([txt.content?.length, txt.size, txt.mimeType]).toEqual([50_000, 200_000, 'text/plain']);
    expect(empty).toEqual({
      name: 'empty.txt', type: 'file', path: '/p/empty.txt', mimeType: 'application/octet-stream',
      content: '[Attached file: empty.txt (.txt)]\nFull path: /p/empty.txt\nThis file could not be read as text. Use Read or Bash to inspect it.',
    });
    expect(cfg.content).toBe('c\uFFFD!');
    expect(tiff).toMatchObject({ name: 'scan.tiff', type: 'file', mimeType: 'application/octet-stream' });
    expect(tiff.content).toMatch(/^\[Attached binary file: scan\.tiff \(0\.0 KB, \.tiff\)\]\nFull path: \/p\/scan\.tiff/);
    expect(error()).toBe('Image "big.png" exceeds the size limit (12MB > 10MB). Max size is 10MB per image. Please compress or choose another file and try again.');
    expect(console.error).toHaveBeenCalledWith('Attach failed:', 'disk gone');
  });

  it('a cancelled dialog changes nothing; the same file twice is taken once', async () => {
    choose(null);
    await attachFromDialog();
    expect(waiting()).toEqual([]);
    files['/p/a.md'] = '# a';
    choose('/p/a.md');
    await attachFromDialog();
    choose(['/p/a.md']);
    await attachFromDialog();
    expect(waiting().map((a) => a.name)).toEqual(['a.md']);
  });
});

describe('paste and drop', () => {
  // Refused on its size alone, so only the size needs to be large.
  const big = (name: string) => Object.defineProperty(new File([], name, { type: 'image/png' }), 'size', { value: 12 * MiB });

  it('takes a text file beside a refused 12 MiB image, and names the image', async () => {
    await attachFiles([big('shot.png'), new File(['hello'], 'a.txt', { type: '' })]);
    expect(waiting()).toEqual([{ name: 'a.txt', type: 'file', content: 'hello', mimeType: 'text/plain', size: 5 }]);
    expect(error()).toContain('Image "shot.png" exceeds the size limit (12MB > 10MB)');
    await attachFiles([big('one.png'), big('two.png')]);
    expect(error()).toBe('2 images exceed the size limit (max 10MB per image). Please compress or choose other files and try again.');
    // A batch without refused images clears it.
    await attachFiles([new File(['x'], 'b.txt')]);
    expect(error()).toBeNull();
  });

  it('notes a dropped PDF without a path, skips a text file over 1 MiB, shrinks a pasted screenshot', async () => {
    sizes['image/png'] = [3000, 2000];
    await attachFiles([
      new File(['%PDF'], 'doc.pdf', { type: 'application/pdf' }),
      Object.defineProperty(new File(['x'], 'huge.log'), 'size', { value: MiB + 1 }),
      new File([new Uint8Array([1, 2, 3])], 'image.png', { type: 'image/png' }),
    ]);
    const [pdf, shot, ...rest] = waiting();
    expect(rest).toEqual([]);
    expect(pdf.content).toBe(
      '[Attached binary file: doc.pdf (0.0 KB, .pdf)]\nFull path: unavailable (dropped/pasted by browser sandbox).\nTo read this file, use appropriate tools (ReadPDF for .pdf, Read for text-like formats, Bash/Python for Office files).',
    );
    expect(pdf.mimeType).toBe('application/pdf');
    expect(shot).toEqual({ name: 'image.png', type: 'image', data: 'data:image/jpeg;base64,1568x1045@0.85', mimeType: 'image/jpeg', size: 3 });
  });

  it('keeps a platform path and gives an unnamed image the real type of its extension', async () => {
    const f = new File(['<svg/>'], 'logo.svg', { type: '' });
    Object.defineProperty(f, 'path', { value: '/home/u/logo.svg' });
    await attachFiles([f]);
    expect(waiting()[0]).toMatchObject({ name: 'logo.svg', type: 'image', path: '/home/u/logo.svg', mimeType: 'image/png', data: 'data:image/png;base64,100x80' });
  });
});
