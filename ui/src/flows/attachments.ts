// The attachments of the message being written: files from the dialog, the
// clipboard and drops become records that wait for the next message.
// Framework-free: the chips draw them, the send flow takes them.
import { fillPlaceholders } from '../i18n';
import { invokeDirect } from '../host';
import { textFor } from '../stores/texts';
import type { Attachment } from '../stores/types';
import { composerStore } from '../stores/composerStore';
import { dialogFolder } from './dialogFolder';

export const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg', 'ico', 'tif', 'tiff'];
export const BINARY_EXTENSIONS = [
  'pdf', 'docx', 'xlsx', 'pptx', 'doc', 'xls', 'ppt', 'zip', 'gz', 'tar', 'rar', '7z', 'exe', 'dll', 'so', 'dylib', 'bin',
  'dat', 'sqlite', 'db', 'dmg', 'iso', 'mp3', 'mp4', 'mov', 'avi', 'wav', 'ogg', 'flac', 'ttf', 'otf', 'woff', 'woff2', 'eot',
];
export const TEXT_EXTENSIONS = [
  'txt', 'md', 'csv', 'json', 'yaml', 'yml', 'xml', 'toml', 'ini', 'log', 'js', 'ts', 'jsx', 'tsx', 'py', 'java', 'go', 'rs',
  'c', 'cpp', 'h', 'html', 'css', 'scss', 'sql', 'sh', 'bash', 'zsh',
];

export const MAX_IMAGE_BYTES = 10 * 1024 * 1024;
export const MAX_IMAGE_MB = 10;
export const MAX_TEXT_BYTES = 1024 * 1024;
export const TEXT_KEPT = 50_000;
export const MAX_SIDE = 1568;
export const JPEG_ABOVE_PIXELS = 500_000;
export const JPEG_QUALITY = 0.85;
export const MAX_ATTACHMENTS = 10;

/** Types a model reads as they are; the others are redrawn as PNG first. */
const REENCODED = new Set(['image/svg+xml', 'image/bmp', 'image/x-ms-bmp', 'image/x-icon', 'image/vnd.microsoft.icon', 'image/tiff']);

export const lastComponent = (path: string) => path.split(/[/\\]/).pop() ?? '';
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return (dot < 0 ? name : name.slice(dot + 1)).toLowerCase();
}

/** The registered media type of an image extension. */
export function imageMimeType(ext: string): string {
  switch (ext) {
    case 'jpg':
    case 'jpeg':
      return 'image/jpeg';
    case 'svg':
      return 'image/svg+xml';
    case 'ico':
      return 'image/x-icon';
    case 'tif':
    case 'tiff':
      return 'image/tiff';
    default:
      return `image/${ext}`;
  }
}

const kb = (bytes: number) => (bytes / 1024).toFixed(1);
export function binaryNote(name: string, ext: string, bytes: number, path: string | undefined): string {
  return [
    `[Attached binary file: ${name} (${kb(bytes)} KB, .${ext})]`,
    path ? `Full path: ${path}` : 'Full path: unavailable (dropped/pasted by browser sandbox).',
    'To read this file, use appropriate tools (ReadPDF for .pdf, Read for text-like formats, Bash/Python for Office files).',
  ].join('\n');
}
export const dialogUnreadableNote = (name: string, ext: string, path: string) =>
  `[Attached file: ${name} (.${ext})]\nFull path: ${path}\nThis file could not be read as text. Use Read or Bash to inspect it.`;
export const droppedUnreadableNote = (name: string, ext: string) => `[Attached file: ${name} (.${ext})]\nCould not read as text.`;

// Pictures ------------------------------------------------------------------

export interface DecodedPicture {
  width: number;
  height: number;
  /** The picture redrawn at that size, as a data URL. */
  encode(width: number, height: number, type: 'image/png' | 'image/jpeg', quality?: number): string;
}
export type PictureDecoder = (dataUrl: string) => Promise<DecodedPicture | null>;

/** The web view's own decoder: an image element and a canvas. */
export const canvasDecoder: PictureDecoder = (dataUrl) =>
  new Promise((resolve) => {
    const img = new Image();
    img.onload = () =>
      resolve({
        width: img.naturalWidth,
        height: img.naturalHeight,
        encode(width, height, type, quality) {
          const canvas = document.createElement('canvas');
          canvas.width = width;
          canvas.height = height;
          const ctx = canvas.getContext('2d');
          if (!ctx) throw new Error('no 2d canvas');
          ctx.drawImage(img, 0, 0, width, height);
          return canvas.toDataURL(type, quality);
        },
      });
    img.onerror = () => resolve(null);
    img.src = dataUrl;
  });

let decoder: PictureDecoder = canvasDecoder;
/** Tests swap in a decoder; null restores the canvas. */
export function setPictureDecoder(d: PictureDecoder | null): void {
  decoder = d ?? canvasDecoder;
}

/** The size and format a picture is sent at, or null when it stays as it is. */
export function shrinkSize(width: number, height: number): { width: number; height: number; type: 'image/png' | 'image/jpeg' } | null {
  if (width <= MAX_SIDE && height <= MAX_SIDE) return null;
  const scale = MAX_SIDE / Math.max(width, height);
  const w = Math.round(width * scale);
  const h = Math.round(height * scale);
  return { width: w, height: h, type: w * h > JPEG_ABOVE_PIXELS ? 'image/jpeg' : 'image/png' };
}

const mediaTypeOf = (dataUrl: string) => /^data:([^;,]+)/.exec(dataUrl)?.[1] ?? null;

/**
 * A picture as it is sent: shrunk to the longest side, and redrawn as PNG
 * when its type is one a model does not take. Null when it must be redrawn
 * but cannot be decoded; a picture that needs neither is kept unchanged.
 */
export async function preparePicture(dataUrl: string, mimeType: string): Promise<{ data: string; mimeType: string } | null> {
  const mustRedraw = REENCODED.has(mimeType.toLowerCase());
  let pic: DecodedPicture | null = null;
  try {
    pic = await decoder(dataUrl);
  } catch {
    pic = null;
  }
  if (!pic || !(pic.width > 0 && pic.height > 0)) return mustRedraw ? null : { data: dataUrl, mimeType };
  try {
    const size = shrinkSize(pic.width, pic.height);
    let data: string;
    if (size) data = pic.encode(size.width, size.height, size.type, size.type === 'image/jpeg' ? JPEG_QUALITY : undefined);
    else if (mustRedraw) data = pic.encode(pic.width, pic.height, 'image/png');
    else return { data: dataUrl, mimeType };
    return { data, mimeType: mediaTypeOf(data) ?? mimeType };
  } catch {
    return mustRedraw ? null : { data: dataUrl, mimeType };
  }
}

// Adding --------------------------------------------------------------------

export interface Refused {
  name: string;
  size: number;
}

const keyOf = (a: Attachment) =>
  [a.type, a.path ?? '', a.name, a.size === undefined ? '' : String(a.size), (a.data ?? '').slice(0, 64), (a.content ?? '').slice(0, 64)].join('|');

/** The waiting list after a batch: no duplicates, at most ten. */
export function mergeAttachments(list: readonly Attachment[], batch: readonly Attachment[]): Attachment[] {
  const out = [...list];
  const keys = new Set(out.map(keyOf));
  for (const a of batch) {
    if (out.length >= MAX_ATTACHMENTS) break;
    const k = keyOf(a);
    if (keys.has(k)) continue;
    keys.add(k);
    out.push(a);
  }
  return out;
}

const megabytes = (bytes: number) => (bytes / (1024 * 1024)).toFixed(1).replace(/\.0$/, '');

export function attachmentErrorFor(refused: readonly Refused[]): string | null {
  if (refused.length === 0) return null;
  if (refused.length === 1) {
    return fillPlaceholders(textFor('composer.attachError.imageTooLarge'), { name: refused[0].name, sizeMB: megabytes(refused[0].size), maxMB: MAX_IMAGE_MB });
  }
  return fillPlaceholders(textFor('composer.attachError.imagesTooLarge'), { count: refused.length, maxMB: MAX_IMAGE_MB });
}

export function addBatch(batch: readonly Attachment[], refused: readonly Refused[]): void {
  const s = composerStore.getState();
  composerStore.setState({
    attachments: batch.length === 0 ? s.attachments : mergeAttachments(s.attachments, batch),
    attachmentError: attachmentErrorFor(refused),
  });
}

export function removeAttachment(index: number): void {
  const s = composerStore.getState();
  composerStore.setState({ attachments: s.attachments.filter((_, i) => i !== index) });
}

export function dismissAttachmentError(): void {
  composerStore.setState({ attachmentError: null });
}

// Reading -------------------------------------------------------------------

function base64(bytes: Uint8Array): string {
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}

const readBytes = async (path: string) => Uint8Array.from((await invokeDirect('plugin:fs|read_file', { path })) ?? []);

type Outcome = { record: Attachment } | { refused: Refused } | null;

async function imageRecord(name: string, ext: string, size: number, dataUrl: string, mimeType: string, path?: string): Promise<Attachment> {
  const picture = await preparePicture(dataUrl, mimeType);
  if (!picture) {
    // A picture that must be redrawn but can't be decoded goes as a note, so the agent reads it itself.
    return { name: name || 'file', type: 'file', content: binaryNote(name || 'file', ext, size, path), mimeType: 'application/octet-stream', size, ...(path ? { path } : {}) };
  }
  return { name: name || 'image', type: 'image', data: picture.data, mimeType: picture.mimeType, size, ...(path ? { path } : {}) };
}

/** One path of the dialog. Rejects when an image or binary file can't be read. */
export async function readDialogPath(path: string): Promise<Outcome> {
  const name = lastComponent(path);
  const ext = extensionOf(name);
  if (IMAGE_EXTENSIONS.includes(ext)) {
    const bytes = await readBytes(path);
    if (bytes.length > MAX_IMAGE_BYTES) return { refused: { name: name || 'image', size: bytes.length } };
    const mimeType = imageMimeType(ext);
    return { record: await imageRecord(name, ext, bytes.length, `data:${mimeType};base64,${base64(bytes)}`, mimeType, path) };
  }
  if (BINARY_EXTENSIONS.includes(ext)) {
    const bytes = await readBytes(path);
    return { record: { name: name || 'file', type: 'file', content: binaryNote(name || 'file', ext, bytes.length, path), path, mimeType: 'application/octet-stream', size: bytes.length } };
  }
  let text = '';
  try {
    text = String((await invokeDirect('plugin:fs|read_text_file', { path })) ?? '');
  } catch {
    try {
      const bytes = await readBytes(path);
      if (bytes.length <= MAX_TEXT_BYTES) text = new TextDecoder('utf-8').decode(bytes);
    } catch {
      text = '';
    }
  }
  if (text !== '') return { record: { name: name || 'file', type: 'file', content: text.slice(0, TEXT_KEPT), path, mimeType: 'text/plain', size: text.length } };
  return { record: { name: name || 'file', type: 'file', content: dialogUnreadableNote(name || 'file', ext, path), path, mimeType: 'application/octet-stream' } as Attachment };
}

export const DIALOG_FILTERS = () => [
  { name: textFor('composer.allFiles'), extensions: [...IMAGE_EXTENSIONS, ...BINARY_EXTENSIONS, ...TEXT_EXTENSIONS] },
  { name: textFor('composer.images'), extensions: [...IMAGE_EXTENSIONS] },
];

async function takeBatch(items: readonly unknown[], read: (item: never) => Promise<Outcome>): Promise<void> {
  const records: Attachment[] = [];
  const refused: Refused[] = [];
  for (const item of items) {
    try {
      const out = await read(item as never);
      if (out && 'record' in out) records.push(out.record);
      else if (out) refused.push(out.refused);
    } catch (e) {
      // One unreadable file costs only itself.
      console.error('Attach failed:', e);
    }
  }
  addBatch(records, refused);
}

/** The attach button: the system dialog, then every chosen file. */
export async function attachFromDialog(): Promise<void> {
  let answer: unknown;
  try {
    answer = await invokeDirect('plugin:dialog|open', {
      multiple: true,
      directory: false,
      filters: DIALOG_FILTERS(),
      defaultPath: dialogFolder(),
    });
  } catch (e) {
    console.error('Attach failed:', e);
    return;
  }
  if (answer === null || answer === undefined) return;
  const paths = (Array.isArray(answer) ? answer : [answer]).filter((p): p is string => typeof p === 'string');
  await takeBatch(paths, readDialogPath);
}

const readAsDataUrl = (file: Blob) =>
  new Promise<string>((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('read failed'));
    reader.readAsDataURL(file);
  });

/** A pasted or dropped file. Rejects when an image can't be read. */
export async function readBrowserFile(file: File): Promise<Outcome> {
  const name = file.name ?? '';
  const ext = extensionOf(name);
  const own = (file as File & { path?: unknown }).path;
  const path = typeof own === 'string' && own !== '' ? own : undefined;
  const at = path ? { path } : {};
  if ((file.type ?? '').startsWith('image/') || IMAGE_EXTENSIONS.includes(ext)) {
    if (file.size > MAX_IMAGE_BYTES) return { refused: { name: name || 'image', size: file.size } };
    const mimeType = file.type || (ext ? imageMimeType(ext) : 'image/*');
    return { record: await imageRecord(name, ext, file.size, await readAsDataUrl(file), mimeType, path) };
  }
  if (BINARY_EXTENSIONS.includes(ext)) {
    return { record: { name: name || 'file', type: 'file', content: binaryNote(name || 'file', ext, file.size, path), mimeType: file.type || 'application/octet-stream', size: file.size, ...at } };
  }
  if (file.size > MAX_TEXT_BYTES) return null;
  try {
    const text = await file.text();
    return { record: { name: name || 'file', type: 'file', content: text.slice(0, TEXT_KEPT), mimeType: file.type || 'text/plain', size: file.size, ...at } };
  } catch {
    return { record: { name: name || 'file', type: 'file', content: droppedUnreadableNote(name || 'file', ext), mimeType: file.type || 'application/octet-stream', size: file.size, ...at } };
  }
}

/** Pasted or dropped files. */
export function attachFiles(files: readonly File[]): Promise<void> {
  return takeBatch(files, readBrowserFile);
}
