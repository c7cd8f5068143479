import { Composer } from './composer/Composer';
import { ComposerDock } from './ComposerDock';
import { MessageList } from './messages/MessageList';
import { AgentsBar, ContextUsage } from './composer/BottomRow';
import { ImeWarning } from './composer/ImeWarning';
import { PermissionPrompt } from './composer/PermissionPrompt';
import { LazyPart } from './common/LazyPart';
import { resumePart } from './lazyParts';
import { useSessionStore, useUIStore } from '../hooks/stores';
import { useTexts } from '../hooks/useTexts';

function Welcome() {
  const t = useTexts();
  const mode = useUIStore((s) => s.activeMode);
  return (
    <div className="flex flex-1 flex-col items-center justify-center gap-2 px-6 text-center" data-testid="welcome">
      <h1 className="text-2xl font-semibold">{t(`welcome.${mode}`)}</h1>
      <p className="text-sm text-muted-foreground">{t(`welcome.${mode}.desc`)}</p>
      {mode === 'cua' && <p className="max-w-md text-xs text-muted-foreground">{t('welcome.cuaWarmup')}</p>}
    </div>
  );
}

export function MainPanel() {
  const mode = useUIStore((s) => s.activeMode);
  const hasConversation = useSessionStore((s) => {
    const id = s.activeSessionId[mode];
    return !!id && ((s.messages[id]?.length ?? 0) > 0 || !!s.streaming[id]);
  });
  return (
    <main className="relative flex h-full min-w-0 flex-1 flex-col">
      <AgentsBar />
      <ContextUsage />
      {hasConversation ? <MessageList /> : <Welcome />}
      <ComposerDock>
        <PermissionPrompt />
        <ImeWarning />
        <Composer />
      </ComposerDock>
      <LazyPart part={resumePart}>{(m) => <m.ResumeDialog />}</LazyPart>
    </main>
  );
}
