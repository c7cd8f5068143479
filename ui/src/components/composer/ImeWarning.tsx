// In desktop mode, a warning while the keyboard uses an input method that may
// garble what the agent types. Polled while the mode lasts.
import { useEffect, useState } from 'react';
import { getKeyboardInputStatus } from '../../host';
import { useUIStore } from '../../hooks/stores';
import { WarningIcon } from '../common/statusIcons';

export const IME_POLL_MS = 1200;

export function ImeWarning() {
  const mode = useUIStore((s) => s.activeMode);
  const language = useUIStore((s) => s.language);
  const [warn, setWarn] = useState(false);
  useEffect(() => {
    setWarn(false);
    if (mode !== 'cua') return;
    let on = true;
    let waiting = false;
    const poll = async () => {
      if (!on || waiting) return;
      waiting = true;
      try {
        const status = await getKeyboardInputStatus();
        if (on && status) setWarn(!!status.needsWarning);
      } finally {
        waiting = false;
      }
    };
    void poll();
    const timer = setInterval(() => void poll(), IME_POLL_MS);
    const onFocus = () => void poll();
    window.addEventListener('focus', onFocus);
    return () => {
      on = false;
      clearInterval(timer);
      window.removeEventListener('focus', onFocus);
    };
  }, [mode]);
  if (mode !== 'cua' || !warn) return null;
  const sentence =
    language === 'zh'
      ? '请在任务开始前切换至英文输入法，中文输入法可能会导致文字输入问题'
      : 'Switch to an English input method before starting. Non-English IMEs may cause text input issues.';
  return (
    <div className="flex items-center gap-3 border-t border-border bg-warning/5 px-4 py-2" data-testid="ime-warning">
      <WarningIcon className="h-[18px] w-[18px] shrink-0 text-warning" />
      <span className="text-sm font-semibold">{sentence}</span>
    </div>
  );
}
