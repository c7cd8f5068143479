// Tool-call cards, the frame of a run of them, and the desktop-agent progress card.
import { memo, useEffect, useRef, useState } from 'react';
import { cutText, showControls } from '../common/controlMarks';
import type { ToolCall, ToolResult } from '../../stores/types';
import { useTexts } from '../../hooks/useTexts';
import { BrainIcon, CheckIcon, ChevronDown, ChevronRight, MonitorIcon, SpinnerIcon, StopIcon, TargetIcon, XIcon } from '../common/icons';
import { OUTPUT_LIMIT, parseBrainSteps, summarizeToolArgs, toolIconKind, type BrainStep } from './cardRules';
import { ToolIcon } from './toolIcons';

export interface ToolItem {
  call: ToolCall;
  result?: ToolResult;
}

const statusOf = (call: ToolCall, result?: ToolResult) => (result ? (result.isError ? 'error' : 'complete') : call.status);

export function ProgressCard({ steps }: { steps: BrainStep[] }) {
  const t = useTexts();
  const current = steps[steps.length - 1];
  const percent = current.max_steps > 0 ? Math.round((current.step / current.max_steps) * 100) : 0;
  const listRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (listRef.current) listRef.current.scrollTop = listRef.current.scrollHeight;
  }, [steps.length]);
  return (
    <div className="rounded-lg border border-border p-2 text-xs" data-testid="progress-card">
      <div className="flex items-center gap-2">
        <MonitorIcon className="h-3.5 w-3.5" />
        <span className="font-medium">{`CUA Step ${current.step}/${current.max_steps}`}</span>
        <div className="h-1.5 flex-1 overflow-hidden rounded-full bg-muted">
          <div className="h-full bg-accent" ref={(el) => el?.style.setProperty('width', `${Math.min(100, Math.max(0, percent))}%`)} />
        </div>
        <span data-testid="progress-percent">{`${percent}%`}</span>
      </div>
      <div className="ml-5 mt-1 flex flex-col gap-0.5">
        <div className="flex items-center gap-1 text-muted-foreground">
          <BrainIcon className="h-3 w-3" />
          {showControls(current.analysis)}
        </div>
        <div className="flex items-center gap-1">
          <TargetIcon className="h-3 w-3" />
          {showControls(current.next_goal)}
        </div>
      </div>
      {steps.length >= 2 && (
        <div className="mt-2 border-t border-border pt-1">
          <div className="text-muted-foreground">{t('message.cuaStepCount', { total: steps.length })}</div>
          <div ref={listRef} className="max-h-[160px] overflow-y-auto">
            {steps.map((s, i) => (
              <div key={i}>
                <span className="font-mono">{`Step ${s.step}:`}</span>{' '}
                <span className={s.step_evaluate === 'Success' ? 'text-green-500' : 'text-amber-500'}>{`[${s.step_evaluate}]`}</span> {showControls(s.next_goal)}
              </div>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}

/** Drawn again only when its call or result changes, not on every frame of the turn. */
export const ToolCallCard = memo(function ToolCallCard({ call, result }: ToolItem) {
  const t = useTexts();
  const [open, setOpen] = useState(false);
  const status = statusOf(call, result);
  const steps = open && result && call.name === 'ComputerUse' && !result.isError ? parseBrainSteps(result.output) : null;
  const output = result ? (result.output.length > OUTPUT_LIMIT ? `${cutText(result.output, OUTPUT_LIMIT, '')}\n${t('tool.truncated')}` : result.output) : '';
  return (
    <div className="rounded-lg border border-border text-xs" data-testid="tool-card" data-tool={call.name}>
      <button type="button" onClick={() => setOpen(!open)} className="flex w-full items-center gap-1.5 px-2 py-1.5 text-left">
        {open ? <ChevronDown className="h-3 w-3" /> : <ChevronRight className="h-3 w-3" />}
        <ToolIcon kind={toolIconKind(call.name)} />
        <span className="font-medium">{showControls(call.name)}</span>
        <span className="min-w-0 flex-1 truncate text-muted-foreground" data-testid="tool-summary">
          {showControls(summarizeToolArgs(call.name, call.args))}
        </span>
        {status === 'running' && <SpinnerIcon className="h-3.5 w-3.5 text-accent" />}
        {status === 'complete' && <CheckIcon className="h-3.5 w-3.5 text-green-500" />}
        {status === 'error' && <XIcon className="h-3.5 w-3.5 text-destructive" />}
        {status === 'stopped' && (
          <span title={t('tool.stopped')} aria-label={t('tool.stopped')} className="text-muted-foreground" data-testid="tool-stopped">
            <StopIcon className="h-3.5 w-3.5" />
          </span>
        )}
      </button>
      {open && (
        <div className="flex flex-col gap-1 border-t border-border px-2 py-1.5">
          <div className="text-[10px] uppercase text-muted-foreground">{t('tool.arguments')}</div>
          <pre className="max-h-[150px] overflow-auto rounded bg-muted p-1.5">{showControls(JSON.stringify(call.args ?? {}, null, 2))}</pre>
          {result &&
            (steps ? (
              <ProgressCard steps={steps} />
            ) : (
              <>
                <div className="text-[10px] uppercase text-muted-foreground">{result.isError ? t('tool.error') : t('tool.output')}</div>
                <pre
                  className={`max-h-[200px] overflow-auto rounded p-1.5 ${result.isError ? 'whitespace-pre-wrap break-all bg-destructive/10 text-destructive' : 'bg-muted'}`}
                  data-testid="tool-output"
                >
                  {showControls(output)}
                </pre>
              </>
            ))}
        </div>
      )}
    </div>
  );
});

const GROUP_RECENT = 3;

// The list of a group is made anew every frame; its calls and results are not.
const sameItems = (a: { items: ToolItem[] }, b: { items: ToolItem[] }) =>
  a.items.length === b.items.length && a.items.every((x, i) => x.call === b.items[i].call && x.result === b.items[i].result);

export const ToolGroupCard = memo(function ToolGroupCard({ items }: { items: ToolItem[] }) {
  const t = useTexts();
  const [expanded, setExpanded] = useState(false);
  const shown = expanded || items.length <= GROUP_RECENT ? items : items.slice(-GROUP_RECENT);
  return (
    <div className="flex flex-col gap-1 rounded-xl border border-border p-1.5" data-testid="tool-group">
      {shown.map((item) => (
        <ToolCallCard key={item.call.id} call={item.call} result={item.result} />
      ))}
      {items.length > GROUP_RECENT && (
        <button
          type="button"
          aria-label={expanded ? t('message.toolGroup.collapseAction') : t('message.toolGroup.expandAction')}
          onClick={() => setExpanded(!expanded)}
          className="mx-auto rounded-full border border-border p-0.5"
          data-testid="group-toggle"
        >
          <ChevronDown className={`h-3 w-3 ${expanded ? 'rotate-180' : ''}`} />
        </button>
      )}
    </div>
  );
}, sameItems);

/** The group's identity: its first and last item, so a call joining it starts it afresh. */
export const toolGroupKey = (items: ToolItem[]) => `${items[0]?.call.id}..${items[items.length - 1]?.call.id}`;
