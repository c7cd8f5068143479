import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useModalFocus } from '../common/useModalFocus';
import { showControls } from '../common/controlMarks';
import { invokeCommand } from '../../host';
import type { CuaMode, Theme } from '../../stores/types';
import { API_KEY_CONSOLE_URL, DEFAULT_API_BASE } from '../../stores/authConfig';
import { readAppVersion, UNKNOWN_VERSION } from '../../stores/updateStore';
import { useUIStore } from '../../hooks/stores';
import { useUpdateStore } from '../../hooks/accountStores';
import { useTexts } from '../../hooks/useTexts';
import type { TextKey } from '../../i18n';
import { loadSettingsForm, runApiTest, saveSettings, type SettingsForm, type TestResult } from './settingsForm';
import {
  BoltIcon,
  BrainIcon,
  ExternalIcon,
  EyeIcon,
  EyeOffIcon,
  GlobeIcon,
  MonitorIcon,
  MoonIcon,
  SearchIcon,
  ShieldCheckIcon,
  ShieldIcon,
  ShieldOffIcon,
  SunIcon,
  XIcon,
} from './icons';

const EMPTY_FORM: SettingsForm = { apiKey: '', baseUrl: DEFAULT_API_BASE, permissionLevel: 'ask', searchEngine: 'duckduckgo' };

const THEMES: { value: Theme; key: TextKey; icon: ReactNode }[] = [
  { value: 'light', key: 'settings.theme.light', icon: <SunIcon /> },
  { value: 'dark', key: 'settings.theme.dark', icon: <MoonIcon /> },
  { value: 'system', key: 'settings.theme.system', icon: <MonitorIcon /> },
];
const LEVELS: { value: string; title: TextKey; desc: TextKey; icon: ReactNode; tone: string }[] = [
  { value: 'ask', title: 'settings.permission.ask', desc: 'settings.permission.ask.desc', icon: <ShieldIcon />, tone: 'border-amber-500 text-amber-600' },
  { value: 'auto-safe', title: 'settings.permission.autoSafe', desc: 'settings.permission.autoSafe.desc', icon: <ShieldCheckIcon />, tone: 'border-accent text-accent' },
  { value: 'bypass', title: 'settings.permission.trustAll', desc: 'settings.permission.trustAll.desc', icon: <ShieldOffIcon />, tone: 'border-red-500 text-red-600' },
];
const ENGINES: { value: SettingsForm['searchEngine']; key: TextKey; desc: TextKey }[] = [
  { value: 'duckduckgo', key: 'settings.searchEngine.duckduckgo', desc: 'settings.searchEngine.duckduckgo.desc' },
  { value: 'baidu', key: 'settings.searchEngine.baidu', desc: 'settings.searchEngine.baidu.desc' },
  { value: 'bing', key: 'settings.searchEngine.bing', desc: 'settings.searchEngine.bing.desc' },
];

const choice = (on: boolean) => `flex items-center gap-1.5 rounded-lg border px-3 py-1.5 text-sm ${on ? 'border-primary bg-primary/10 text-primary' : 'border-border hover:bg-muted'}`;

function Section({ label, desc, children }: { label: string; desc?: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-2">
      <div>
        <div className="text-sm font-medium">{label}</div>
        {desc && <div className="text-xs text-muted-foreground">{desc}</div>}
      </div>
      {children}
    </section>
  );
}

export function SettingsDialog() {
  const t = useTexts();
  const open = useUIStore((s) => s.settingsOpen);
  const close = useUIStore((s) => s.closeSettings);
  const theme = useUIStore((s) => s.theme);
  const setTheme = useUIStore((s) => s.setTheme);
  const showThinking = useUIStore((s) => s.showThinking);
  const toggleThinking = useUIStore((s) => s.toggleShowThinking);
  const language = useUIStore((s) => s.language);
  const setLanguage = useUIStore((s) => s.setLanguage);
  const cuaMode = useUIStore((s) => s.cuaMode);
  const setCuaMode = useUIStore((s) => s.setCUAMode);
  const hasUpdate = useUpdateStore((s) => s.hasUpdate);
  const checking = useUpdateStore((s) => s.checking);
  const upgrading = useUpdateStore((s) => s.upgrading);
  const currentVersion = useUpdateStore((s) => s.currentVersion);
  const runStartupCheck = useUpdateStore((s) => s.runStartupCheck);
  const checkNow = useUpdateStore((s) => s.checkNow);
  const startUpgrade = useUpdateStore((s) => s.startUpgrade);

  const [form, setForm] = useState<SettingsForm>(EMPTY_FORM);
  const [showKey, setShowKey] = useState(false);
  const [version, setVersion] = useState(UNKNOWN_VERSION);
  const [testing, setTesting] = useState(false);
  const [result, setResult] = useState<TestResult | null>(null);
  const [saveError, setSaveError] = useState<string | null>(null);
  const openRef = useRef(open);
  const panelRef = useRef<HTMLDivElement>(null);
  useModalFocus(panelRef, open);
  openRef.current = open;

  // The form is reloaded at every opening and closing; a late answer is dropped.
  useEffect(() => {
    let stale = false;
    setResult(null);
    setSaveError(null);
    // The key is masked again at every opening, whatever was shown last time.
    setShowKey(false);
    loadSettingsForm()
      .then((f) => !stale && setForm(f))
      .catch(() => {});
    return () => {
      stale = true;
    };
  }, [open]);

  useEffect(() => {
    if (!open) return;
    void runStartupCheck();
  }, [open, runStartupCheck]);

  useEffect(() => {
    if (!open) return;
    let stale = false;
    void readAppVersion().then((v) => {
      if (stale || !openRef.current) return;
      setVersion(v !== UNKNOWN_VERSION ? v : currentVersion || UNKNOWN_VERSION);
    });
    return () => {
      stale = true;
    };
  }, [open, currentVersion]);

  if (!open) return null;
  const edit = (patch: Partial<SettingsForm>) => setForm((f) => ({ ...f, ...patch }));

  const onTest = async () => {
    const outcome = await (async () => {
      if (!form.apiKey.trim() || !form.baseUrl.trim()) return runApiTest(form.apiKey, form.baseUrl);
      setTesting(true);
      setResult(null);
      try {
        return await runApiTest(form.apiKey, form.baseUrl);
      } finally {
        setTesting(false);
      }
    })();
    if (outcome.ok) setResult({ kind: 'success', message: t('settings.testApi.success') });
    else if (outcome.reason === 'fill') setResult({ kind: 'error', message: t('settings.testApi.fillRequired') });
    else if (outcome.reason === 'https') setResult({ kind: 'error', message: t('settings.testApi.https') });
    else setResult({ kind: 'error', message: t('settings.testApi.failed', { message: outcome.message }) });
  };

  const onSave = async () => {
    setSaveError(null);
    const saved = await saveSettings(form);
    if (saved.ok) close();
    else setSaveError(saved.message);
  };

  const pickLanguage = (l: 'zh' | 'en') => {
    setLanguage(l);
    invokeCommand('set_config', { key: 'language', value: l }).catch(() => {});
  };

  const resetPermissions = () => {
    invokeCommand('set_config', { key: 'resetPermissions', value: 'true' }).catch(() => {});
    edit({ permissionLevel: 'ask' });
  };

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/40 backdrop-blur-sm" data-testid="settings-dialog">
      <div ref={panelRef} tabIndex={-1} role="dialog" aria-modal="true" aria-labelledby="settings-title" className="flex max-h-[80vh] w-[480px] max-w-[95vw] flex-col overflow-hidden rounded-xl border border-border bg-card shadow-xl outline-none">
        <div className="flex items-center justify-between border-b border-border px-5 py-3">
          <h2 id="settings-title" className="text-base font-semibold">{t('settings.title')}</h2>
          <button type="button" onClick={close} aria-label={t('settings.cancel')} data-testid="settings-close" className="rounded-md p-1 text-muted-foreground hover:bg-muted hover:text-foreground">
            <XIcon />
          </button>
        </div>
        <div className="flex flex-col gap-5 overflow-y-auto px-5 py-4">
          <section className="flex flex-col gap-2">
            <div className="flex items-center justify-between">
              <label htmlFor="settings-api-key" className="text-sm font-medium">{t('settings.apiKey')}</label>
              <a href={API_KEY_CONSOLE_URL} target="_blank" rel="noopener noreferrer" className="flex items-center gap-1 text-xs text-primary hover:underline">
                {t('settings.getApiKey')}
                <ExternalIcon className="h-3 w-3" />
              </a>
            </div>
            <div className="flex gap-2">
              <input id="settings-api-key" type={showKey ? 'text' : 'password'} autoComplete="off" value={form.apiKey} placeholder={t('settings.apiKeyPlaceholder')} onChange={(e) => edit({ apiKey: e.target.value })} className="min-w-0 flex-1 rounded-md border border-border bg-background px-3 py-1.5 text-sm" />
              <button type="button" onClick={() => setShowKey((v) => !v)} aria-pressed={showKey} data-testid="settings-show-key" className="rounded-md border border-border px-2 hover:bg-muted">
                {showKey ? <EyeOffIcon /> : <EyeIcon />}
              </button>
            </div>
          </section>

          <section className="flex flex-col gap-2">
            <label htmlFor="settings-base-url" className="text-sm font-medium">{t('settings.baseUrl')}</label>
            <input id="settings-base-url" type="text" value={form.baseUrl} onChange={(e) => edit({ baseUrl: e.target.value })} className="rounded-md border border-border bg-background px-3 py-1.5 text-sm" />
            <div className="flex items-center justify-between gap-3">
              <span className="text-xs text-muted-foreground">{t('settings.testApi.hint')}</span>
              <button type="button" onClick={() => void onTest()} disabled={testing} className="shrink-0 rounded-md border border-border px-3 py-1 text-sm hover:bg-muted disabled:opacity-60">
                {testing ? t('settings.testApi.testing') : t('settings.testApi')}
              </button>
            </div>
            {result && (
              <div data-testid="settings-test-result" data-kind={result.kind} className={`rounded-md px-3 py-2 text-sm break-words ${result.kind === 'success' ? 'bg-green-500/10 text-green-700 dark:text-green-400' : 'bg-red-500/10 text-red-600 dark:text-red-400'}`}>
                {showControls(result.message)}
              </div>
            )}
          </section>

          <Section label={t('settings.theme')}>
            <div className="flex gap-2">
              {THEMES.map((o) => (
                <button key={o.value} type="button" data-theme={o.value} aria-pressed={theme === o.value} onClick={() => setTheme(o.value)} className={choice(theme === o.value)}>
                  {o.icon}
                  {t(o.key)}
                </button>
              ))}
            </div>
          </Section>

          <div className="flex items-center justify-between">
            <div>
              <div className="text-sm font-medium">{t('settings.showThinking')}</div>
              <div className="text-xs text-muted-foreground">{t('settings.showThinking.desc')}</div>
            </div>
            <button type="button" role="switch" aria-checked={showThinking} aria-label={t('settings.showThinking')} onClick={toggleThinking} className={`relative h-5 w-9 rounded-full transition-colors ${showThinking ? 'bg-primary' : 'bg-muted'}`}>
              <span className={`absolute top-0.5 h-4 w-4 rounded-full bg-white shadow transition-all ${showThinking ? 'left-[18px]' : 'left-0.5'}`} />
            </button>
          </div>

          <Section label={t('settings.language')} desc={t('settings.language.desc')}>
            <div className="flex gap-2">
              {(['zh', 'en'] as const).map((l) => (
                <button key={l} type="button" data-language={l} aria-pressed={language === l} onClick={() => pickLanguage(l)} className={choice(language === l)}>
                  <GlobeIcon />
                  {t(l === 'zh' ? 'settings.language.zh' : 'settings.language.en')}
                </button>
              ))}
            </div>
          </Section>

          <Section label={t('settings.permission')} desc={t('settings.permission.desc')}>
            <div className="flex flex-col gap-2">
              {LEVELS.map((o) => {
                const on = form.permissionLevel === o.value;
                return (
                  <button key={o.value} type="button" data-level={o.value} aria-pressed={on} onClick={() => edit({ permissionLevel: o.value })} className={`flex gap-3 rounded-lg border p-3 text-left ${on ? o.tone : 'border-border'}`}>
                    <span className="mt-0.5">{o.icon}</span>
                    <span>
                      <span className="block text-sm font-medium">{t(o.title)}</span>
                      <span className="block text-xs text-muted-foreground">{t(o.desc)}</span>
                    </span>
                  </button>
                );
              })}
            </div>
            <button type="button" onClick={resetPermissions} className="w-fit text-xs text-muted-foreground underline hover:text-foreground">{t('settings.permission.reset')}</button>
          </Section>

          <Section label={t('settings.searchEngine')} desc={t('settings.searchEngine.desc')}>
            <div className="flex gap-2">
              {ENGINES.map((o) => (
                <button key={o.value} type="button" data-engine={o.value} title={t(o.desc)} aria-pressed={form.searchEngine === o.value} onClick={() => edit({ searchEngine: o.value })} className={choice(form.searchEngine === o.value)}>
                  <SearchIcon />
                  {t(o.key)}
                </button>
              ))}
            </div>
          </Section>

          <Section label={t('settings.cuaMode')} desc={t('settings.cuaMode.desc')}>
            <div className="grid grid-cols-2 gap-2">
              {([
                { value: 'fast', title: 'settings.cuaMode.fast', desc: 'settings.cuaMode.fast.desc', icon: <BoltIcon />, tone: 'border-accent text-accent' },
                { value: 'general', title: 'settings.cuaMode.general', desc: 'settings.cuaMode.general.desc', icon: <BrainIcon />, tone: 'border-amber-500 text-amber-600' },
              ] as { value: CuaMode; title: TextKey; desc: TextKey; icon: ReactNode; tone: string }[]).map((o) => {
                const on = cuaMode === o.value;
                return (
                  <button key={o.value} type="button" data-cua={o.value} aria-pressed={on} onClick={() => setCuaMode(o.value)} className={`flex flex-col gap-1 rounded-lg border p-3 text-left ${on ? o.tone : 'border-border'}`}>
                    <span className="flex items-center gap-1.5 text-sm font-medium">
                      {o.icon}
                      {t(o.title)}
                      {o.value === 'general' && <span className="rounded bg-amber-500/15 px-1.5 text-[10px] text-amber-600">{t('settings.cuaMode.general.notRecommended')}</span>}
                    </span>
                    <span className="text-xs text-muted-foreground">{t(o.desc)}</span>
                  </button>
                );
              })}
            </div>
          </Section>

          <div className="flex items-center justify-between border-t border-border pt-4">
            <div className="flex items-center gap-2 text-sm">
              <span>{t('settings.version')}</span>
              <span data-testid="settings-version" className="text-muted-foreground">v{version}</span>
              {hasUpdate && <span className="rounded-full bg-amber-500/15 px-2 py-0.5 text-xs text-amber-600">{t('settings.updateFound')}</span>}
            </div>
            {hasUpdate ? (
              <button type="button" onClick={() => void startUpgrade()} disabled={upgrading} className="rounded-md bg-primary px-3 py-1 text-sm text-primary-foreground disabled:opacity-60">
                {upgrading ? t('update.dialog.upgrading') : t('update.dialog.upgrade')}
              </button>
            ) : (
              <button type="button" onClick={() => void checkNow()} disabled={checking} className="rounded-md border border-border px-3 py-1 text-sm hover:bg-muted disabled:opacity-60">
                {checking ? t('settings.update.checking') : t('settings.update.check')}
              </button>
            )}
          </div>
        </div>
        {saveError !== null && (
          <div role="alert" data-testid="settings-save-error" className="border-t border-border bg-red-500/10 px-5 py-2 text-sm break-words text-red-600 dark:text-red-400">
            {t('settings.saveKeyFailed', { message: saveError })}
          </div>
        )}
        <div className="flex justify-end gap-2 border-t border-border px-5 py-3">
          <button type="button" onClick={close} className="rounded-md px-3 py-1.5 text-sm hover:bg-muted">{t('settings.cancel')}</button>
          <button type="button" onClick={() => void onSave()} className="rounded-md bg-primary px-4 py-1.5 text-sm text-primary-foreground">{t('settings.save')}</button>
        </div>
      </div>
    </div>
  );
}
