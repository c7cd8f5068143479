// Where a link goes, as the user is shown it before it opens. An answer can
// name one address and link another ("[https://docs.good.example](https://evil.example)"),
// or link a host that only looks like a known one, so the target is shown as
// the address parser reads it: the host in its ASCII form (a Cyrillic "а" in
// "pаypal.com" shows as "xn--pypal-4ve.com"), the rest decoded where that is
// safe to read, hidden characters left to the marks.
import { withoutControls } from '../common/controlMarks';

const SCHEME = /^[a-z][a-z0-9+.-]*:/i;
const WEB = /^https?:\/\//i;
const EMAIL = /^[^\s@/:]+@[^\s@/:]+\.[^\s@/:.]+$/u;
// A host name with a dot and a top-level label of letters, then a port, path, query or fragment.
const HOST = /^(?:[\p{L}\p{N}_-]+\.)+\p{L}{2,}\.?(?::\d+)?(?:[/?#]\S*)?$/u;

function parsed(address: string): URL | null {
  try {
    return new URL(address);
  } catch {
    return null;
  }
}

/** Escapes decoded where they stand for a character that shows or that a mark shows; white space stays escaped. */
function decoded(part: string): string {
  try {
    return decodeURI(part).replace(/\s/gu, encodeURIComponent);
  } catch {
    return part;
  }
}

/** The target of `href` as shown to the user. */
export function shownTarget(href: string): string {
  const url = WEB.test(href) ? parsed(href) : null;
  if (!url) return decoded(href);
  const auth = url.username ? `${url.username}${url.password ? ':' + url.password : ''}@` : '';
  return `${url.protocol}//${auth}${url.host}${decoded(url.pathname + url.search + url.hash)}`;
}

/** The address a link's text reads as, in the parser's form; null when the text is not an address. */
function addressOfText(text: string): { href: string; schemeless: boolean } | null {
  // Judged as it reads, parsed as written: the parser keeps a hidden character of a path, escaped, as the target does.
  const raw = text.trim();
  const t = withoutControls(raw);
  if (!t || /\s/.test(t)) return null;
  const address = (prefix: string, schemeless: boolean) => {
    const url = parsed(prefix + raw) ?? parsed(prefix + t);
    return url ? { href: url.href, schemeless } : null;
  };
  if (WEB.test(t) || /^mailto:/i.test(t)) return address('', false);
  if (SCHEME.test(t) && !HOST.test(t)) return null;
  if (EMAIL.test(t)) return address('mailto:', false);
  return HOST.test(t) ? address('https://', true) : null;
}

/**
 * Whether a link's text reads as an address other than its target: then the
 * target is shown beside it. An address written without its scheme matches
 * its target over http and https alike ("www.example.com" links to
 * "http://www.example.com").
 */
export function textHidesTarget(text: string, href: string): boolean {
  const shown = addressOfText(text);
  if (!shown) return false;
  const target = parsed(href);
  if (!target) return true;
  if (target.href === shown.href) return false;
  return !(shown.schemeless && target.protocol === 'http:' && 'https:' + target.href.slice('http:'.length) === shown.href);
}
