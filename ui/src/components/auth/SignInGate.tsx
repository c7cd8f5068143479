import { useEffect, useRef } from 'react';
import { useModalFocus } from '../common/useModalFocus';
import { listenForLogin } from '../../stores/authStore';
import { useAuthStore } from '../../hooks/accountStores';
import { useTexts } from '../../hooks/useTexts';
import { AlertIcon, ArrowRightIcon, RefreshIcon, ShieldCheckIcon, SignInIcon, SpinnerIcon } from '../settings/icons';
import { authStore, type SignInTrouble } from '../../stores/authStore';
import type { TextKey } from '../../i18n/texts';

let started = false;

const HINTS: Record<SignInTrouble, TextKey> = {
  keyring: 'auth.modal.hint.keyring',
  https: 'auth.modal.hint.https',
  browser: 'auth.modal.hint.browser',
  unreachable: 'auth.modal.hint.unreachable',
};

/** What the user can do about a failure, told by its kind; null when nothing helps beyond retrying. */
export function errorHintKey(trouble: SignInTrouble | null): TextKey | null {
  return trouble ? HINTS[trouble] : null;
}

/** For tests: the next gate starts the check again. */
export function resetSignInGate(): void {
  started = false;
}

/** Covers the window until the account is verified. */
export function SignInGate() {
  const t = useTexts();
  const phase = useAuthStore((s) => s.phase);
  const error = useAuthStore((s) => s.error);
  const hint = errorHintKey(useAuthStore((s) => s.trouble));
  const openLogin = useAuthStore((s) => s.openLogin);
  const retry = useAuthStore((s) => s.retry);
  const layerRef = useRef<HTMLDivElement>(null);
  useModalFocus(layerRef, phase !== 'authenticated');

  useEffect(() => {
    if (!started) {
      started = true;
      void authStore.getState().bootstrap();
      void authStore.getState().refreshEnvironments();
    }
    let off: (() => void) | null = null;
    let gone = false;
    listenForLogin()
      .then((o) => (gone ? o() : (off = o)))
      .catch(() => {});
    return () => {
      gone = true;
      off?.();
    };
  }, []);

  if (phase === 'authenticated') return null;
  return (
    <div ref={layerRef} tabIndex={-1} className="fixed inset-0 z-[70] flex items-center justify-center bg-background outline-none" data-testid="sign-in-gate" data-phase={phase}>
      {phase === 'checking' ? (
        <div className="flex w-[320px] flex-col items-center gap-2 rounded-xl border border-border bg-card p-6 text-center shadow-lg">
          <SpinnerIcon className="h-6 w-6 text-primary" />
          <div className="text-sm font-medium">{t('auth.loading.title')}</div>
          <div className="text-xs text-muted-foreground">{t('auth.loading.desc')}</div>
        </div>
      ) : (
        <div role="dialog" aria-modal="true" aria-labelledby="sign-in-title" className="relative flex w-[440px] max-w-[95vw] flex-col gap-4 rounded-2xl border border-border bg-card p-7 shadow-xl">
          {/* The colour fills only the middle: a web view that clips a blur at the element's edge draws no hard border. */}
          <div aria-hidden="true" className="pointer-events-none absolute -inset-40 -z-10 rounded-full bg-accent/25 bg-clip-content p-32 blur-3xl" data-testid="sign-in-glow" />
          <div className="flex w-fit items-center gap-1.5 rounded-full bg-primary/10 px-2.5 py-1 text-xs font-medium text-primary">
            <ShieldCheckIcon className="h-3.5 w-3.5" />
            {t('auth.modal.badge')}
          </div>
          <div>
            <h2 id="sign-in-title" className="text-xl font-semibold">{t('auth.modal.title')}</h2>
            <p className="mt-1 text-sm text-muted-foreground">{t('auth.modal.desc')}</p>
          </div>
          <ul className="flex flex-col gap-1.5 text-sm">
            <li className="flex items-center gap-2"><ShieldCheckIcon className="h-4 w-4 text-primary" />{t('auth.modal.method.account')}</li>
            <li className="flex items-center gap-2"><ShieldCheckIcon className="h-4 w-4 text-primary" />{t('auth.modal.method.oauth')}</li>
          </ul>
          <div>
            <div className="text-sm font-medium">{t('auth.modal.actionTitle')}</div>
            <div className="text-xs text-muted-foreground">{t('auth.modal.actionDesc')}</div>
          </div>
          {error && (
            <div role="alert" data-testid="sign-in-error" className="flex gap-2 rounded-lg border border-red-500/30 bg-red-500/10 p-3 text-sm text-red-600 dark:text-red-400">
              <AlertIcon className="mt-0.5 h-4 w-4 shrink-0" />
              <div className="min-w-0">
                <div className="font-medium">{t('auth.modal.errorTitle')}</div>
                <div className="break-words">{t('auth.modal.errorDetail', { message: error })}</div>
                {hint && <div className="mt-1.5 text-xs" data-testid="sign-in-error-hint">{t(hint)}</div>}
              </div>
            </div>
          )}
          <button type="button" onClick={() => void openLogin()} className="flex w-full items-center gap-2 rounded-lg bg-primary px-4 py-2.5 text-sm font-medium text-primary-foreground hover:opacity-90">
            <SignInIcon />
            <span className="flex-1 text-left">{t('auth.modal.login')}</span>
            <ArrowRightIcon />
          </button>
          <button type="button" onClick={() => void retry()} className="flex w-full items-center justify-center gap-2 rounded-lg border border-border px-4 py-2.5 text-sm hover:bg-muted">
            <RefreshIcon />
            {t('auth.modal.retry')}
          </button>
        </div>
      )}
    </div>
  );
}
