// The first screen: every session with its status, the queue banner and the
// scan button.

import { useState } from 'react';
import { checkedSummary } from './review';
import { bannerText, isScannable, scanCandidates, shownStatus } from './scanState';
import { useSessions } from './SessionsProvider';
import { confirmQuestion } from './platform';
import type { Project, SkippedAsset } from './types';

export interface SessionOverviewProps {
  onOpen(id: string): void;
  onAdd(): void;
  onReset(id: string): void | Promise<void>;
  onDelete(id: string): void | Promise<void>;
  onScan(ids: readonly string[]): void | Promise<void>;
  onCancel(): void | Promise<void>;
}

const NOT_SCANNABLE = 'Needs a broadcast and at least one ready asset';

const STATUS_TONE: Readonly<Record<string, string>> = {
  idle: 'grey',
  queued: 'amber',
  scanning: 'blue',
  done: 'green',
  error: 'red',
};

export function statusTone(status: string): string {
  return STATUS_TONE[status] ?? 'grey';
}

export function SessionOverview({
  onOpen,
  onAdd,
  onReset,
  onDelete,
  onScan,
  onCancel,
}: SessionOverviewProps) {
  const { sessions, queue, scanOf } = useSessions();
  const [selected, setSelected] = useState<ReadonlySet<string>>(() => new Set());
  const candidates = scanCandidates(sessions, selected);
  const banner = bannerText(queue, sessions);

  const toggle = (id: string) =>
    setSelected((old) => {
      const next = new Set(old);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  return (
    <main className="column overview">
      <header className="page-header">
        <h1 className="app-title">Tessavane</h1>
        <div className="header-actions">
          <button type="button" className="btn" onClick={onAdd}>
            + Add session
          </button>
          <button
            type="button"
            className="btn primary"
            disabled={candidates.length === 0}
            onClick={() => void onScan(candidates.map((s) => s.projectId))}
          >
            Scan ({candidates.length})
          </button>
        </div>
      </header>

      {banner !== null && (
        <div className="queue-banner" role="status">
          <span className="queue-banner-text">{banner}</span>
          <button type="button" className="btn danger small" onClick={() => void onCancel()}>
            Cancel
          </button>
        </div>
      )}

      {sessions.length === 0 ? (
        <p className="empty">No sessions yet. Click "Add session" to start.</p>
      ) : (
        <ul className="session-list">
          {sessions.map((s) => (
            <SessionRow
              key={s.projectId}
              session={s}
              shown={shownStatus(s, queue)}
              percent={scanOf(s.projectId).percent}
              selected={selected.has(s.projectId)}
              active={s.projectId === queue.active}
              onToggle={() => toggle(s.projectId)}
              onOpen={() => onOpen(s.projectId)}
              onReset={() => {
                if (confirmQuestion(`Reset "${s.name}"? This clears its results.`)) void onReset(s.projectId);
              }}
              onDelete={() => {
                if (confirmQuestion(`Delete "${s.name}"? This cannot be undone.`)) void onDelete(s.projectId);
              }}
            />
          ))}
        </ul>
      )}
    </main>
  );
}

/** Marks a session whose last scan skipped assets: its results are incomplete. */
function SkippedMark({ skipped }: { readonly skipped: readonly SkippedAsset[] }) {
  if (skipped.length === 0) return null;
  const names = skipped.map((s) => `${s.asset}: ${s.reason}`).join('\n');
  return (
    <span className="badge tone-amber skipped-mark" title={`Not scanned:\n${names}`}>
      ⚠ {skipped.length} skipped
    </span>
  );
}

interface SessionRowProps {
  session: Project;
  shown: string;
  percent: number;
  selected: boolean;
  active: boolean;
  onToggle(): void;
  onOpen(): void;
  onReset(): void;
  onDelete(): void;
}

function SessionRow({
  session,
  shown,
  percent,
  selected,
  active,
  onToggle,
  onOpen,
  onReset,
  onDelete,
}: SessionRowProps) {
  const scannable = isScannable(session);
  const name = session.name;
  const statusText = shown === 'scanning' ? `scanning ${percent}%` : shown;
  const count = shown === 'done' ? `${session.resultRows?.length ?? 0} rows` : '\u2014';
  const checked = checkedSummary(session.resultRows);
  return (
    <li className="session-row">
      {/* The tooltip sits on a wrapper too: some engines show none on a disabled control. */}
      <span className="check-cell" title={scannable ? undefined : NOT_SCANNABLE}>
        <input
          type="checkbox"
          className="checkbox"
          aria-label={`select ${name}`}
          checked={selected}
          disabled={!scannable}
          title={scannable ? undefined : NOT_SCANNABLE}
          onChange={onToggle}
        />
      </span>
      <span className="session-name-cell">
        <span className={`session-name${name === '' ? ' untitled' : ''}`} title={name || 'Untitled'}>
          {name === '' ? 'Untitled' : name}
        </span>
        <SkippedMark skipped={session.skipped ?? []} />
      </span>
      <span className={`status tone-${statusTone(shown)}`}>{statusText}</span>
      <span className="row-count">{count}</span>
      <span className="checked-count">{checked}</span>
      <span className="row-actions">
        <button type="button" className="btn link" onClick={onOpen}>
          edit
        </button>
        <button
          type="button"
          className="btn icon"
          aria-label={`reset ${name}`}
          title="Reset"
          disabled={active}
          onClick={onReset}
        >
          ⟳
        </button>
        <button
          type="button"
          className="btn icon danger-text"
          aria-label={`delete ${name}`}
          title="Delete"
          disabled={active}
          onClick={onDelete}
        >
          🗑
        </button>
      </span>
    </li>
  );
}
