import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { settled } from '../../testing/markdown';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { Markdown } from './Markdown';
import { markdownStack } from './markdownLoader';
import { LinkStatus } from './LinkStatus';
import { cutTarget, linkTarget, restPieces, shownTarget, textHidesTarget } from './linkTargets';
import { freshPage, leavePage, type FakeHost } from '../../testing';
import { uiStore } from '../../stores/uiStore';

beforeAll(() => markdownStack.load());

describe('a link text that reads as another address', () => {
  it.each([
    // text, target, shown beside
    ['https://docs.good.example/setup', 'https://evil.example/steal', true],
    ['docs.good.example/setup', 'https://evil.example/steal', true],
    ['paypal.com', 'https://pаypal.com/', true],
    ['support@bank.example', 'mailto:thief@evil.example', true],
    ['https://example.com/a', 'https://example.com/b', true],
    ['https://example.com', 'http://example.com', true],
    ['pay\u200Bpal.com', 'https://evil.example', true],
    ['https://example.com/\u202Ehs.live', 'https://example.com/%E2%80%AEhs.live', false],
    ['https://example.com', 'https://example.com/', false],
    ['HTTPS://Example.COM/docs', 'https://example.com/docs', false],
    ['www.example.com', 'http://www.example.com', false],
    ['example.com:8080/x', 'https://example.com:8080/x', false],
    ['bücher.example', 'https://b%C3%BCcher.example', false],
    ['user@example.com', 'mailto:user@example.com', false],
    ['the setup guide', 'https://evil.example/steal', false],
    ['see the docs', 'https://example.com', false],
    ['v1.2', 'https://example.com/releases', false],
    ['localhost:3000', 'http://localhost:3000', false],
  ])('%s → %s: target shown beside it: %s', (text, href, beside) => {
    expect(textHidesTarget(text, href)).toBe(beside);
  });

  it('shows a target with its host as the address parser reads it and the rest decoded', () => {
    expect(shownTarget('https://p\u0430ypal.com/login')).toBe('https://xn--pypal-4ve.com/login');
    expect(shownTarget('https://example.com/%E4%B8%AD%E6%96%87?q=%20a#x')).toBe('https://example.com/中文?q=%20a#x');
    // A host's hidden characters are dropped by the address parser, as the browser that opens it drops them.
    expect(shownTarget('https://exa%E2%80%8Bmple.com/')).toBe('https://example.com/');
    expect(shownTarget('https://example.com/%E2%80%AEgpj.exe')).toBe('https://example.com/\u202Egpj.exe');
    expect(shownTarget('mailto:a@b.example')).toBe('mailto:a@b.example');
    expect(shownTarget('https://example.com/%ZZ')).toBe('https://example.com/%ZZ');
    expect(shownTarget('https://example.com/a%0Ab%09c')).toBe('https://example.com/a%0Ab%09c');
  });
});

describe('the host a link opens', () => {
  const padding = 'x'.repeat(250);
  const longHost = ['a', 'b', 'c', 'd'].map((c) => c.repeat(54)).join('.') + '.example';
  const longPath = '/docs/' + 'section-'.repeat(40) + 'end.html';

  it.each([
    // host (as written), mixes scripts
    ['github.com', false],
    ['g\u0456thub.com', true],
    ['xn--gthub-n2e.com', true],
    ['p\u0430ypal.com', true],
    ['\u0430\u0440\u0440\u04cf\u0435.com', false],
    ['b\u00fccher.example', false],
    ['\u65e5\u672c\u8a9e\u30c6\u30b9\u30c8.jp', false],
    ['abc\u30c6\u30b9\u30c8.jp', false],
    ['\u03b1\u03b2c.example', true],
    ['xn--broken-.example', false],
    ['\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444', false],
  ])('%s mixes scripts in a label: %s', (host, mixed) => {
    expect(linkTarget(`https://${host}/`).mixedScripts).toBe(mixed);
  });

  it.each([
    // target as written, the rest as shown (a mark after each "|"), marked anywhere
    ['https://github.com/micr\u043Esoft/vscode', '/micr%D0%BEsoft|/vscode', true],
    ['https://github.com/microsoft/vs\u0441ode', '/microsoft/vs%D1%81ode|', true],
    ['https://example.com/search?q=p\u0430ypal&lang=en', '/search?q=p%D0%B0ypal|&lang=en', true],
    ['https://example.com/docs#s\u0435ction-2', '/docs#s%D0%B5ction|-2', true],
    ['mailto:support@p\u0430ypal.com', 'mailto:support@p%D0%B0ypal|.com', true],
    ['https://ru.wikipedia.org/wiki/%D0%9C%D0%BE%D1%81%D0%BA%D0%B2%D0%B0', '/wiki/Москва', false],
    ['https://example.com/docs-%D0%B4%D0%BE%D0%BA%D1%83%D0%BC%D0%B5%D0%BD%D1%82%D1%8B/stra%C3%9Fe', '/docs-документы/straße', false],
    ['https://example.jp/%E6%97%A5%E6%9C%AC%E8%AA%9EWiki%E3%83%86%E3%82%B9%E3%83%88', '/日本語Wikiテスト', false],
    ['https://example.com/%CE%B1%CE%B2c', '/%CE%B1%CE%B2c|', true],
  ])('%s: the rest shows as %s, marked: %s', (href, shown, mixed) => {
    const t = linkTarget(href);
    const cut = cutTarget(t, 200);
    expect(restPieces(cut.rest, cut.restMarks).join('|')).toBe(shown);
    expect(t.mixedScripts).toBe(mixed);
    expect(t.hostMixed).toBe(false);
  });

  it('a mark of a word the cut leaves out stands after the "…"', () => {
    const t = linkTarget(`https://example.com/${'section-'.repeat(40)}vs\u0441ode-${'part-'.repeat(40)}end.html`);
    const cut = cutTarget(t, 100);
    const pieces = restPieces(cut.rest, cut.restMarks);
    expect(pieces).toHaveLength(2);
    expect(pieces[0].endsWith('…')).toBe(true);
    expect(pieces[1].endsWith('end.html')).toBe(true);
  });

  it('names the host first and whole: credentials before it are left out, a long target is cut in its path', () => {
    expect(shownTarget(`https://docs.good.example:${padding}@evil.example/steal`)).toBe('https://…@evil.example/steal');
    expect(shownTarget('https://user@example.com/')).toBe('https://…@example.com/');
    const long = linkTarget(`https://${longHost}${longPath}?q=1`);
    const cut = cutTarget(long, 200);
    expect(cut.head).toBe(`https://${longHost}`);
    expect(cut.rest.startsWith('/docs/section-')).toBe(true);
    expect(cut.rest.endsWith('end.html?q=1')).toBe(true);
    expect(cut.rest).toContain('…');
    const short = cutTarget(linkTarget(`https://example.com${longPath}`), 200);
    expect(short.head.length + short.rest.length).toBeLessThanOrEqual(200);
    expect(short.rest.endsWith('end.html')).toBe(true);
  });

  it('beside the link, in its tooltip and at the window foot', async () => {
    freshPage();
    uiStore.setState({ language: 'en' });
    try {
      const { container: c } = render(
        <>
          <Markdown
            text={`See [https://docs.good.example/setup](https://docs.good.example:${padding}@evil.example/steal), [the manual](https://${longHost}${longPath}) and https://g\u0456thub.com/login.`}
            idPrefix="m-h-"
          />
          <LinkStatus />
        </>,
      );
      await settled(c);
      const [deceiving, long, mixed] = [...c.querySelectorAll('a')];
      const status = () => c.querySelector('[data-testid="link-status"]')!;
      expect(deceiving.getAttribute('title')).toBe('https://…@evil.example/steal');
      expect(deceiving.nextElementSibling!.textContent).toBe('(https://…@evil.example/steal)');
      fireEvent.mouseEnter(deceiving);
      expect(status().textContent).toBe('https://…@evil.example/steal');
      // No text hides this target: nothing beside it, and its host is whole in the tooltip and the status.
      expect(long.nextElementSibling).toBe(mixed);
      expect(long.getAttribute('title')).toBe(`https://${longHost}${longPath}`);
      fireEvent.mouseEnter(long);
      expect(status().querySelector('[data-part="host"]')!.textContent).toBe(`https://${longHost}`);
      expect(status().textContent).toMatch(/\.example\/docs\/section-.*….*section-end\.html$/);
      // Written and linked alike, yet its host is not what it reads as: shown beside it in ASCII, marked.
      const beside = mixed.nextElementSibling!;
      expect(beside.getAttribute('data-testid')).toBe('link-target');
      expect(beside.textContent).toBe('(https://xn--gthub-n2e.commixed scripts/login)');
      expect(beside.querySelector('[data-mark="mixed-scripts"]')).not.toBeNull();
      expect(mixed.getAttribute('title')).toBe('https://xn--gthub-n2e.com [mixed scripts] /login');
      fireEvent.mouseEnter(mixed);
      expect(status().querySelector('[data-mark="mixed-scripts"]')).not.toBeNull();
      act(() => uiStore.getState().setLanguage('zh'));
      expect(status().querySelector('[data-mark="mixed-scripts"]')!.textContent).toBe('混用文字');
    } finally {
      cleanup();
      leavePage();
    }
  });
});

describe('links in an answer', () => {
  let host: FakeHost;
  beforeEach(() => {
    host = freshPage();
  });
  afterEach(() => {
    cleanup();
    leavePage();
  });

  const draw = async (text: string) => {
    const { container } = render(
      <>
        <Markdown text={text} idPrefix="m-l-" />
        <LinkStatus />
      </>,
    );
    await settled(container);
    return container;
  };

  it('a link whose text is another address shows its target beside it, marked, before anything opens', async () => {
    const c = await draw('Read [https://docs.good.example/setup](https://evil.example/steal) first, and [the guide](https://docs.good.example/guide).');
    const [deceiving, plain] = [...c.querySelectorAll('a')];
    expect(deceiving.getAttribute('title')).toBe('https://evil.example/steal');
    expect(plain.getAttribute('title')).toBe('https://docs.good.example/guide');
    const beside = c.querySelectorAll('[data-testid="link-target"]');
    expect(beside).toHaveLength(1);
    expect(beside[0].textContent).toBe('(https://evil.example/steal)');
    // Beside the link, not inside it: a click on it opens nothing.
    expect(deceiving.contains(beside[0])).toBe(false);
    expect(deceiving.nextElementSibling).toBe(beside[0]);
    fireEvent.click(beside[0]);
    expect(host.commands().filter((x) => x.cmd === 'open_path')).toEqual([]);
  });

  it('the target shows at the window foot while the pointer is over a link or it has the focus, and goes with it', async () => {
    const c = await draw('[click here](https://evil.example/%E2%80%AEgpj.exe) and [a note](#m-l-fn-1)');
    const [link, inside] = [...c.querySelectorAll('a')];
    const status = () => c.querySelector('[data-testid="link-status"]');
    expect(status()).toBeNull();
    fireEvent.mouseEnter(link);
    expect(status()!.textContent).toBe('https://evil.example/U+202Egpj.exe');
    expect(status()!.querySelector('[data-control]')!.getAttribute('data-control')).toBe('U+202E');
    expect(link.getAttribute('title')).toBe('https://evil.example/[U+202E]gpj.exe');
    fireEvent.mouseLeave(link);
    expect(status()).toBeNull();
    act(() => link.focus());
    expect(status()).not.toBeNull();
    act(() => link.blur());
    expect(status()).toBeNull();
    // A link to a place in the answer stays on the page: no title, nothing shown.
    fireEvent.mouseEnter(inside);
    expect(inside.getAttribute('title')).toBeNull();
    expect(status()).toBeNull();
    fireEvent.mouseEnter(link);
    fireEvent.click(link);
    await act(async () => {});
    expect(host.commands().filter((x) => x.cmd === 'open_path').map((x) => x.args)).toEqual([{ path: 'https://evil.example/%E2%80%AEgpj.exe' }]);
  });

  it('a link taken away under the pointer takes its target with it', async () => {
    const { container, rerender } = render(
      <>
        <Markdown text="[x](https://a.example/)" idPrefix="m-l-" />
        <LinkStatus />
      </>,
    );
    await settled(container);
    fireEvent.mouseEnter(container.querySelector('a')!);
    expect(uiStore.getState().linkTarget).toBe('https://a.example/');
    rerender(<LinkStatus />);
    expect(uiStore.getState().linkTarget).toBeNull();
  });

  it('a target whose path mixes scripts is marked beside the link, in its tooltip and at the window foot, even where the text reads the same', async () => {
    uiStore.setState({ language: 'en' });
    const c = await draw('See [github.com/microsoft/vscode](https://github.com/micr\u043Esoft/vscode) and https://github.com/microsoft/vs\u0441ode.');
    const [deceiving, autolinked] = [...c.querySelectorAll('a')];
    const beside = c.querySelectorAll('[data-testid="link-target"]');
    expect([...beside].map((b) => b.textContent)).toEqual([
      '(https://github.com/micr%D0%BEsoftmixed scripts/vscode)',
      '(https://github.com/microsoft/vs%D1%81odemixed scripts)',
    ]);
    expect(beside[0].querySelectorAll('[data-mark="mixed-scripts"]')).toHaveLength(1);
    expect(deceiving.getAttribute('title')).toBe('https://github.com/micr%D0%BEsoft [mixed scripts] /vscode');
    fireEvent.mouseEnter(autolinked);
    const status = c.querySelector('[data-testid="link-status"]')!;
    expect(status.textContent).toBe('https://github.com/microsoft/vs%D1%81odemixed scripts');
    expect(status.querySelector('[data-part="host"]')!.textContent).toBe('https://github.com');
  });

  it('an address autolinked as written shows nothing beside it', async () => {
    const c = await draw('See https://example.com/docs, www.example.com and user@example.com.');
    expect(c.querySelectorAll('a')).toHaveLength(3);
    expect(c.querySelector('[data-testid="link-target"]')).toBeNull();
  });
});
