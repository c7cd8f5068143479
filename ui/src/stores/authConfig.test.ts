import { describe, expect, it } from 'vitest';
import {
  DEFAULT_API_BASE,
  DEFAULT_AUTH_API_BASE,
  DEFAULT_CLOUD_WEB_URL,
  accountRequestUrl,
  dedupePresets,
  deriveAccountBase,
  isAllowedServiceAddress,
  normalizeApiBase,
  normalizePreset,
  normalizeSiteUrl,
  parseEnvironmentConfig,
  presetsChanged,
} from './authConfig';

describe('address normalisation', () => {
  it.each([
    ['', DEFAULT_CLOUD_WEB_URL],
    ['  cloud.example.com/  ', 'https://cloud.example.com'],
    ['HTTP://Cloud.Example.com//', 'http://cloud.example.com'],
    ['https://a.b/path///', 'https://a.b/path'],
    ['http://[bad', DEFAULT_CLOUD_WEB_URL],
  ])('site %j', (input, out) => expect(normalizeSiteUrl(input)).toBe(out));

  it('an API base gets no scheme added', () => {
    expect(normalizeApiBase('api.example.com/v1')).toBe(DEFAULT_API_BASE);
    expect(normalizeApiBase(' https://x.y/v1/ ')).toBe('https://x.y/v1');
  });

  it.each([
    ['https://cloud.example.com:8443/x', 'https://api.cloud.example.com'],
    ['https://api.example.com/p', 'https://api.example.com'],
    ['http://localhost:3000', 'http://api.localhost'],
  ])('the account base of %s', (site, base) => expect(deriveAccountBase(site)).toBe(base));

  it('the default pair agrees', () => expect(deriveAccountBase(DEFAULT_CLOUD_WEB_URL)).toBe(DEFAULT_AUTH_API_BASE));

  it('request addresses replace the base path', () => {
    expect(accountRequestUrl('https://api.x.com/some/path', '/api/v1/auth/users')).toBe('https://api.x.com/api/v1/auth/users');
    expect(accountRequestUrl('not a url/', '/p')).toBe('not a url/p');
  });
});

describe('presets', () => {
  it('normalise keys and fill labels and addresses', () => {
    expect(normalizePreset({ key: ' Production ', cloudWebUrl: 'web.x.com' })).toEqual({
      key: 'prod',
      labelKey: 'auth.env.prod',
      label: 'prod',
      baseUrl: DEFAULT_API_BASE,
      cloudWebUrl: 'https://web.x.com',
      authApiBase: 'https://api.web.x.com',
    });
  });
  it('a later entry replaces an earlier one in its place', () => {
    const l = dedupePresets([normalizePreset({ key: 'a' }), normalizePreset({ key: 'b' }), normalizePreset({ key: 'A', label: 'second' })]);
    expect(l.map((p) => [p.key, p.label])).toEqual([['a', 'second'], ['b', 'b']]);
  });
  it('change is order-blind and sees any field', () => {
    const a = [normalizePreset({ key: 'a' }), normalizePreset({ key: 'b' })];
    expect(presetsChanged(a, [...a].reverse())).toBe(false);
    expect(presetsChanged(a, [a[0], { ...a[1], label: 'x' }])).toBe(true);
    expect(presetsChanged(a, [a[0]])).toBe(true);
  });
});

describe('the configuration document', () => {
  it('reads the "config" form, under "data" too', () => {
    const doc = {
      data: {
        config: {
          Production: { ServerProxyTarget: 'https://api.p.com/v1', WebHomePage: 'https://web.p.com' },
          dev: { base_api_bridge_url: 'https://api.d.com/v1', auth_api_base: 'https://auth.d.com' },
          empty: { other: 'x' },
          blank: { cloud_web_ui_url: '   ' },
        },
      },
    };
    const l = parseEnvironmentConfig(doc);
    expect(l.map((p) => p.key)).toEqual(['prod', 'dev']);
    expect(l[0]).toMatchObject({ baseUrl: 'https://api.p.com/v1', cloudWebUrl: 'https://web.p.com', authApiBase: 'https://api.p.com/v1' });
    expect(l[1]).toMatchObject({ cloudWebUrl: DEFAULT_CLOUD_WEB_URL, authApiBase: 'https://auth.d.com' });
  });

  it('reads the "environments" form with templates, variables and overrides', () => {
    const doc = {
      servicesTemplate: { backend: { base_api_bridge_url: '{{ .protocol }}://{{.api_host}}/v1', cloudWebUIURL: '{{.protocol}}://{{ .web_host }}{{.missing}}' } },
      environments: {
        prod: { default: true, env: { protocol: 'https', api_host: 'api.p.com', web_host: ' web.p.com ' } },
        staging: { env: { apiHost: 'api.s.com' }, overrides: { backend: { authApiBase: 'https://auth.s.com' } } },
        bad: 'not an object',
      },
    };
    const l = parseEnvironmentConfig(doc);
    expect(l[0]).toMatchObject({ key: 'prod', baseUrl: 'https://api.p.com/v1', cloudWebUrl: 'https://web.p.com', authApiBase: 'https://api.p.com/v1' });
    // The template's variables are empty for staging, so the template gives only the scheme-less rest.
    expect(l[1]).toMatchObject({ key: 'staging', authApiBase: 'https://auth.s.com' });
    expect(l).toHaveLength(2);
  });

  it('uses the hosts without a template', () => {
    const l = parseEnvironmentConfig({ environments: { dev: { env: { protocol: 'http', apiHost: 'api.d.com', webHost: 'web.d.com' } } } });
    expect(l[0]).toMatchObject({ baseUrl: 'http://api.d.com', cloudWebUrl: 'http://web.d.com', authApiBase: 'http://api.d.com' });
  });

  it('anything else gives no presets', () => {
    for (const doc of [null, [], 'x', { environments: [] }, { data: { other: 1 } }]) expect(parseEnvironmentConfig(doc)).toEqual([]);
  });
});

describe('the https rule for service addresses', () => {
  it.each([
    ['https://cloud.example.com/x', true],
    ['http://127.0.0.1:3000', true],
    ['http://127.1.2.3/p', true],
    ['http://127.1:3000', true], // the parser writes it 127.0.0.1
    ['http://[::1]:8080/', true],
    ['http://localhost:5173', true],
    ['http://LOCALHOST', true],
    ['http://127.0.0.1.evil.example', false],
    ['http://localhost.evil', false],
    ['http://evil.localhost', false],
    ['http://[::ffff:127.0.0.1]', false],
    ['http://0.0.0.0', false],
    ['http://10.1.2.3', false],
    ['http://192.168.0.10:3000', false],
    ['http://[fe80::1]', false],
    ['http://cloud.example.com', false],
    ['ftp://127.0.0.1', false],
    ['file:///etc/passwd', false],
    ['not an address', false],
  ])('%s → %s', (address, allowed) => expect(isAllowedServiceAddress(address)).toBe(allowed));
});
