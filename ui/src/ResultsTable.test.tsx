import { fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { resetRowIds } from './rows';
import type { ResultRow } from './types';
import { ResultsTable } from './ResultsTable';

function row(id: string, fields: Partial<ResultRow> = {}): ResultRow {
  return {
    id,
    start: '00:00:10:00',
    end: '00:00:13:00',
    reference: 'ANP',
    description: 'clip.mp4',
    type: 'video',
    rightholder: 'NOS',
    ...fields,
  };
}

interface HarnessProps {
  readonly initial: readonly ResultRow[];
  readonly player?: {
    playheadSeconds: number;
    currentTimecode: string;
    onSeek: (s: number) => void;
  };
}

const changes: (readonly ResultRow[])[] = [];

function Harness({ initial, player }: HarnessProps) {
  const [rows, setRows] = useState(initial);
  const onChange = (next: readonly ResultRow[]) => {
    changes.push(next);
    setRows(next);
  };
  return <ResultsTable rows={rows} onChange={onChange} onCopy={() => undefined} {...player} />;
}

const bodyRows = () => within(screen.getByRole('table')).getAllByRole('row').slice(1);
const cell = (label: string, index = 0) => screen.getAllByLabelText(label)[index] as HTMLInputElement;

beforeEach(() => {
  changes.length = 0;
  resetRowIds();
});

describe('ResultsTable', () => {
  it('with no rows says so and disables Copy', () => {
    render(<Harness initial={[]} />);
    expect(screen.getByRole('heading', { name: 'Results (0)' })).toBeInTheDocument();
    expect(screen.getByText('No matches yet. Run a scan to see results.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Copy' })).toBeDisabled();
  });

  it('counts the rows and runs the copy-out from the header', async () => {
    const onCopy = vi.fn();
    render(<ResultsTable rows={[row('row-1'), row('row-2')]} onChange={() => undefined} onCopy={onCopy} />);
    expect(screen.getByRole('heading', { name: 'Results (2)' })).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Copy' }));
    expect(onCopy).toHaveBeenCalledTimes(1);
  });

  it.each<[string, string, string | null]>([
    ['1:2', '00:01:02:00', '00:01:02:00'],
    [' 1:02:03:4 ', '01:02:03:04', '01:02:03:04'],
    ['01:00:00:30', '01:00:00:24', '01:00:00:24'],
    ['99', '00:00:10:00', null],
    ['1.5', '00:00:10:00', null],
    ['', '00:00:10:00', null],
    ['00:00:10:00', '00:00:10:00', null],
  ])('a Start cell given %j shows %s', async (typed, shown, sent) => {
    render(<Harness initial={[row('row-1')]} />);
    const start = cell('Start');
    await userEvent.clear(start);
    if (typed !== '') await userEvent.type(start, typed);
    await userEvent.tab();
    expect(start).toHaveValue(shown);
    if (sent === null) expect(changes).toEqual([]);
    else expect(changes).toEqual([[row('row-1', { start: sent })]]);
  });

  it.each<[string, string, string | null]>([
    ['  Beeld & Geluid  ', 'Beeld & Geluid', 'Beeld & Geluid'],
    ['ANP', 'ANP', null],
    ['  ANP ', 'ANP', null],
    ['   ', '', ''],
  ])('a Reference cell given %j shows %j', async (typed, shown, sent) => {
    render(<Harness initial={[row('row-1')]} />);
    const reference = cell('Reference');
    await userEvent.clear(reference);
    await userEvent.type(reference, typed);
    await userEvent.tab();
    expect(reference).toHaveValue(shown);
    if (sent === null) expect(changes).toEqual([]);
    else expect(changes).toEqual([[row('row-1', { reference: sent })]]);
  });

  it('Escape drops the typed text', async () => {
    render(<Harness initial={[row('row-1')]} />);
    const description = cell('Description');
    await userEvent.type(description, ' extra{Escape}');
    expect(description).toHaveValue('clip.mp4');
    expect(changes).toEqual([]);
  });

  it('sets the type from the choice, in the order Video, Foto, Audio', async () => {
    render(<Harness initial={[row('row-1')]} />);
    const type = screen.getByRole('combobox', { name: 'Type' });
    expect(
      within(type)
        .getAllByRole('option')
        .map((o) => o.textContent),
    ).toEqual(['Video', 'Foto', 'Audio']);
    await userEvent.selectOptions(type, 'Foto');
    expect(changes).toEqual([[row('row-1', { type: 'photo' })]]);
  });

  it('shows the duration, 0:00:00 when the end lies before the start', () => {
    render(<Harness initial={[row('row-1'), row('row-2', { end: '00:00:05:00' })]} />);
    expect(bodyRows().map((r) => r.querySelector('.results__duration')?.textContent)).toEqual([
      '0:00:03',
      '0:00:00',
    ]);
  });

  it('duplicates directly after the row, the later copy first, and deleting a copy spares the original', async () => {
    render(<Harness initial={[row('row-7'), row('row-8', { description: 'other' })]} />);
    await userEvent.click(screen.getAllByRole('button', { name: 'Duplicate row' })[0]!);
    await userEvent.type(cell('Description', 1), ' copy');
    await userEvent.tab();
    await userEvent.click(screen.getAllByRole('button', { name: 'Duplicate row' })[0]!);
    const ids = changes.at(-1)!.map((r) => r.id);
    expect(ids).toEqual(['row-7', 'row-2', 'row-1', 'row-8']);
    expect(changes.at(-1)!.map((r) => r.description)).toEqual([
      'clip.mp4',
      'clip.mp4',
      'clip.mp4 copy',
      'other',
    ]);

    await userEvent.click(screen.getAllByRole('button', { name: 'Delete row' })[1]!);
    await userEvent.click(screen.getAllByRole('button', { name: 'Delete row' })[1]!);
    expect(changes.at(-1)).toEqual([row('row-7'), row('row-8', { description: 'other' })]);
    expect(screen.getByRole('heading', { name: 'Results (2)' })).toBeInTheDocument();
  });

  it('passes over ids already in the table when duplicating', async () => {
    render(<Harness initial={[row('row-1'), row('row-2')]} />);
    await userEvent.click(screen.getAllByRole('button', { name: 'Duplicate row' })[1]!);
    expect(changes.at(-1)!.map((r) => r.id)).toEqual(['row-1', 'row-2', 'row-3']);
  });

  it('commits an edit before a row button acts on the same row', async () => {
    render(<Harness initial={[row('row-1')]} />);
    await userEvent.type(cell('Rightholder'), ' BV');
    await userEvent.click(screen.getByRole('button', { name: 'Duplicate row' }));
    expect(changes.at(-1)!.map((r) => r.rightholder)).toEqual(['NOS BV', 'NOS BV']);
  });

  it('without a broadcast has no jump column, no playhead buttons and no highlight', () => {
    render(<Harness initial={[row('row-1', { start: '00:00:00:00' })]} />);
    expect(screen.queryByRole('button', { name: /Jump/ })).toBeNull();
    expect(screen.queryByTitle('Set to current playhead timecode')).toBeNull();
    expect(bodyRows()[0]).not.toHaveClass('results__row--current');
    expect(screen.getAllByRole('columnheader').map((h) => h.textContent)).toEqual([
      '✓',
      'Start',
      'End',
      'Duration',
      'Reference',
      'Description',
      'Type',
      'Rightholder',
      '',
    ]);
  });

  it('with a broadcast jumps to the start, takes the playhead into Start and End, and highlights rows under it', async () => {
    const onSeek = vi.fn();
    render(
      <Harness
        initial={[
          row('row-1', { start: '00:00:01:05', end: '00:00:12:00' }),
          row('row-2', { start: '00:00:12:00', end: '00:00:20:00' }),
          row('row-3', { start: '00:00:12:00', end: '00:00:12:00' }),
        ]}
        player={{ playheadSeconds: 12, currentTimecode: '00:00:12:00', onSeek }}
      />,
    );
    expect(bodyRows().map((r) => r.classList.contains('results__row--current'))).toEqual([
      false,
      true,
      false,
    ]);
    await userEvent.click(screen.getAllByTitle('Jump to this timecode in the video')[0]!);
    expect(onSeek).toHaveBeenCalledWith(1.2);
    const playheadButtons = screen.getAllByTitle('Set to current playhead timecode');
    expect(playheadButtons).toHaveLength(6);
    await userEvent.click(playheadButtons[1]!); // End of row-1, already the playhead
    expect(changes).toHaveLength(0);
    await userEvent.click(playheadButtons[0]!); // Start of row-1
    expect(changes.at(-1)![0]).toEqual(row('row-1', { start: '00:00:12:00', end: '00:00:12:00' }));
  });

  it('keeps arrow keys inside a cell for the text cursor', () => {
    render(<Harness initial={[row('row-1')]} />);
    const start = cell('Start');
    start.focus();
    const event = new KeyboardEvent('keydown', {
      key: 'ArrowLeft',
      bubbles: true,
      cancelable: true,
    });
    fireEvent(start, event);
    expect(event.defaultPrevented).toBe(false);
  });
});
