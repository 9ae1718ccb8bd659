import { beforeEach, describe, expect, it } from 'vitest';
import {
  blocksToRows,
  isTypingTarget,
  keyToPlayerAction,
  nextRowId,
  resetRowIds,
  resultFingerprint,
  rowsFollowBlocks,
  rowsToTsv,
  steppedPosition,
} from './rows';
import type { Asset, Block, ResultRow } from './types';

function asset(displayName: string, fotobron: string, rechthebbende: string): Asset {
  return {
    id: `a-${displayName}-${fotobron}`,
    displayName,
    mediatype: 'photo',
    source: 'yarrowdesk',
    localPath: null,
    remoteUrl: null,
    status: 'ready',
    yarrowdesk: null,
    rechthebbende,
    fotobron,
  };
}

function row(fields: Partial<ResultRow>): ResultRow {
  return {
    id: 'row-1',
    start: '00:00:00:00',
    end: '00:00:00:00',
    reference: '',
    description: '',
    type: 'video',
    rightholder: '',
    ...fields,
  };
}

beforeEach(() => resetRowIds());

describe('nextRowId', () => {
  it('counts from row-1 across calls', () => {
    expect([nextRowId(), nextRowId(), nextRowId()]).toEqual(['row-1', 'row-2', 'row-3']);
  });
  it('passes over ids the shown rows already have', () => {
    const taken = new Set(['row-1', 'row-2', 'row-4']);
    expect([nextRowId(taken), nextRowId(taken)]).toEqual(['row-3', 'row-5']);
  });
});

describe('blocksToRows', () => {
  const assets = [
    asset('clip.mp4', 'ANP', 'Beeldbank NL'),
    asset('dup.jpg', 'first credit', 'first holder'),
    asset('dup.jpg', 'second credit', 'second holder'),
  ];
  it.each<[string, Block, Partial<ResultRow>]>([
    [
      'known asset, seconds start',
      { asset: 'clip.mp4', type: 'video', start: '00:00:10', duration: 3 },
      {
        start: '00:00:10:00',
        end: '00:00:13:00',
        reference: 'ANP',
        description: 'clip.mp4',
        type: 'video',
        rightholder: 'Beeldbank NL',
      },
    ],
    [
      'unpadded hours, zero duration',
      { asset: 'clip.mp4', type: 'video', start: '1:02:03', duration: 0 },
      { start: '01:02:03:00', end: '01:02:03:00' },
    ],
    [
      'unknown asset keeps its name as description',
      { asset: 'missing.wav', type: 'audio', start: '00:01:00', duration: 5 },
      {
        reference: '',
        rightholder: '',
        description: 'missing.wav',
        type: 'audio',
        start: '00:01:00:00',
        end: '00:01:05:00',
      },
    ],
    [
      'duplicate display names: the first asset wins',
      { asset: 'dup.jpg', type: 'photo', start: '00:00:02', duration: 4 },
      { reference: 'first credit', rightholder: 'first holder' },
    ],
    [
      'unreadable start reads as 0',
      { asset: 'clip.mp4', type: 'video', start: 'x:1', duration: 2 },
      { start: '00:00:00:00', end: '00:00:02:00' },
    ],
    [
      'start with fractional seconds',
      { asset: 'clip.mp4', type: 'video', start: '00:01:05.5', duration: 1 },
      { start: '00:01:05:00', end: '00:01:06:00' },
    ],
  ])('%s', (_name, block, expected) => {
    const [made] = blocksToRows([block], assets);
    expect(made).toMatchObject({ id: 'row-1', ...expected });
  });

  it('keeps block order and gives each row a new id', () => {
    const rows = blocksToRows(
      [
        { asset: 'b', type: 'photo', start: '00:00:09', duration: 1 },
        { asset: 'a', type: 'video', start: '00:00:01', duration: 1 },
      ],
      [],
      new Set(['row-2']),
    );
    expect(rows.map((r) => [r.id, r.description])).toEqual([
      ['row-1', 'b'],
      ['row-3', 'a'],
    ]);
  });

  it('gives no rows for a result without blocks', () => {
    expect(blocksToRows([], assets)).toEqual([]);
  });

  it("carries the block's place in the asset, and adds no field when the block has none", () => {
    const [withStart, without] = blocksToRows(
      [
        { asset: 'clip.mp4', type: 'video', start: '00:00:10', duration: 3, assetStart: 12.5, score: 0.9 },
        { asset: 'clip.mp4', type: 'video', start: '00:00:20', duration: 3 },
      ],
      assets,
    );
    expect(withStart?.assetStart).toBe(12.5);
    expect(withStart).not.toHaveProperty('score');
    expect(Object.keys(without!)).toEqual([
      'id',
      'start',
      'end',
      'reference',
      'description',
      'type',
      'rightholder',
    ]);
  });
});

describe('rowsToTsv', () => {
  it.each<[string, ResultRow[], string, string]>([
    ['no rows', [], '00:00:00:00', ''],
    [
      'all seven fields, line feed after the last row',
      [
        row({
          start: '00:00:10:00',
          end: '00:00:13:00',
          reference: 'ANP',
          description: 'clip',
          type: 'video',
          rightholder: 'NOS',
        }),
      ],
      '00:00:00:00',
      '00:00:10:00\t00:00:13:00\t0:00:03\tANP\tclip\tVideo\tNOS\n',
    ],
    [
      'shift by 10:00:00:00',
      [row({ start: '00:00:05:00', end: '00:00:07:00', type: 'photo' })],
      '10:00:00:00',
      '10:00:05:00\t10:00:07:00\t0:00:02\t\t\tFoto\t\n',
    ],
    [
      'shift by twelve frames carries into the seconds',
      [row({ start: '00:00:01:20', end: '00:00:01:20', type: 'audio' })],
      '00:00:00:12',
      '00:00:02:07\t00:00:02:07\t0:00:00\t\t\tAudio\t\n',
    ],
    [
      'end before start has duration 0:00:00',
      [row({ start: '00:00:10:00', end: '00:00:05:00' })],
      '00:00:00:00',
      '00:00:10:00\t00:00:05:00\t0:00:00\t\t\tVideo\t\n',
    ],
    [
      'unknown type gives an empty field',
      [row({ type: 'image' })],
      '00:00:00:00',
      '00:00:00:00\t00:00:00:00\t0:00:00\t\t\t\t\n',
    ],
    [
      'tab inside a field is quoted',
      [row({ description: 'a\tb' })],
      '00:00:00:00',
      '00:00:00:00\t00:00:00:00\t0:00:00\t\t"a\tb"\tVideo\t\n',
    ],
    [
      'line feed and carriage return are quoted',
      [row({ description: 'line 1\nline 2', reference: 'x\ry' })],
      '00:00:00:00',
      '00:00:00:00\t00:00:00:00\t0:00:00\t"x\ry"\t"line 1\nline 2"\tVideo\t\n',
    ],
    [
      'double quotation marks are doubled and the field quoted',
      [row({ rightholder: 'Studio "Noord"' })],
      '00:00:00:00',
      '00:00:00:00\t00:00:00:00\t0:00:00\t\t\tVideo\t"Studio ""Noord"""\n',
    ],
    [
      'rows joined in list order',
      [row({ description: 'one' }), row({ description: 'two', type: 'photo' })],
      '00:00:00:00',
      '00:00:00:00\t00:00:00:00\t0:00:00\t\tone\tVideo\t\n00:00:00:00\t00:00:00:00\t0:00:00\t\ttwo\tFoto\t\n',
    ],
    [
      'duration is not shifted and ignores frames',
      [row({ start: '00:00:01:24', end: '00:00:02:00' })],
      '01:00:00:00',
      '01:00:01:24\t01:00:02:00\t0:00:01\t\t\tVideo\t\n',
    ],
  ])('%s', (_name, rows, start, expected) => {
    expect(rowsToTsv(rows, start)).toBe(expected);
  });

  it('writes an absent field as empty', () => {
    const partial = {
      id: 'row-1',
      start: '00:00:01:00',
      end: '00:00:02:00',
      reference: 'r',
      description: 'd',
      type: 'video',
    };
    expect(rowsToTsv([partial as ResultRow], '00:00:00:00')).toBe(
      '00:00:01:00\t00:00:02:00\t0:00:01\tr\td\tVideo\t\n',
    );
  });
});

describe('keyToPlayerAction', () => {
  const press = (key: string, mods: { alt?: boolean; ctrl?: boolean; meta?: boolean } = {}) =>
    keyToPlayerAction({
      key,
      altKey: !!mods.alt,
      ctrlKey: !!mods.ctrl,
      metaKey: !!mods.meta,
    });

  it.each<[string, ReturnType<typeof press>]>([
    ['ArrowUp', { kind: 'play' }],
    ['ArrowDown', { kind: 'pause' }],
    ['ArrowLeft', { kind: 'step', seconds: -2 }],
    ['ArrowRight', { kind: 'step', seconds: 2 }],
    ['Space', null],
    [' ', null],
    ['a', null],
    ['Enter', null],
  ])('%s', (key, expected) => {
    expect(press(key)).toEqual(expected);
  });

  it.each<[string, { alt?: boolean; ctrl?: boolean; meta?: boolean }, number]>([
    ['ArrowLeft', { meta: true }, -10],
    ['ArrowRight', { ctrl: true }, 10],
    ['ArrowLeft', { meta: true, alt: true }, -10],
    ['ArrowRight', { alt: true }, 1 / 25],
    ['ArrowLeft', { alt: true }, -1 / 25],
  ])('%s with %o steps %d s', (key, mods, seconds) => {
    expect(press(key, mods)).toEqual({ kind: 'step', seconds });
  });

  it('keeps steps within 0 and the duration', () => {
    expect(steppedPosition(1, -2, 60)).toBe(0);
    expect(steppedPosition(59, 2, 60)).toBe(60);
    expect(steppedPosition(59, 2, Number.NaN)).toBe(61);
    expect(steppedPosition(59, 2, Infinity)).toBe(61);
    expect(steppedPosition(10, 1 / 25, 60)).toBeCloseTo(10.04);
  });
});

describe('isTypingTarget', () => {
  function make(html: string): Element {
    const host = document.createElement('div');
    host.innerHTML = html;
    return host.querySelector('[data-t]') ?? host.firstElementChild!;
  }
  it.each<[string, boolean]>([
    ['<input data-t>', true],
    ['<input type="text" data-t>', true],
    ['<input type="search" data-t>', true],
    ['<textarea data-t></textarea>', true],
    ['<select data-t><option>x</option></select>', true],
    ['<div contenteditable="true"><span data-t>x</span></div>', true],
    ['<div contenteditable=""><b data-t>x</b></div>', true],
    ['<div contenteditable="false"><b data-t>x</b></div>', false],
    ['<input type="checkbox" data-t>', false],
    ['<button data-t>x</button>', false],
    ['<div data-t>x</div>', false],
  ])('%s → %s', (html, expected) => {
    expect(isTypingTarget(make(html))).toBe(expected);
  });
  it('treats no target or the window as not typing', () => {
    expect(isTypingTarget(null)).toBe(false);
    expect(isTypingTarget(window)).toBe(false);
  });
});

describe('rows against a result', () => {
  const block: Block = {
    asset: 'clip',
    type: 'video',
    start: '00:00:10',
    duration: 3,
  };
  const blocks: Block[] = [block];
  it('recognises rows built from the blocks, whatever their rights fields', () => {
    const rows = blocksToRows(blocks, []).map((r) => ({
      ...r,
      reference: 'edited',
    }));
    expect(rowsFollowBlocks(rows, blocks)).toBe(true);
  });
  it.each<[string, Partial<ResultRow>[]]>([
    [
      'edited end',
      [
        {
          start: '00:00:10:00',
          end: '00:00:14:00',
          description: 'clip',
          type: 'video',
        },
      ],
    ],
    [
      'other description',
      [
        {
          start: '00:00:10:00',
          end: '00:00:13:00',
          description: 'x',
          type: 'video',
        },
      ],
    ],
    [
      'extra row',
      [
        {
          start: '00:00:10:00',
          end: '00:00:13:00',
          description: 'clip',
          type: 'video',
        },
        {},
      ],
    ],
  ])('tells apart rows with an %s', (_name, rows) => {
    expect(rowsFollowBlocks(rows.map(row), blocks)).toBe(false);
  });
  it('fingerprints differ with any block field', () => {
    const base = resultFingerprint(blocks);
    expect(resultFingerprint([{ ...block }])).toBe(base);
    expect(resultFingerprint([{ ...block, duration: 4 }])).not.toBe(base);
    expect(resultFingerprint([{ ...block, start: '00:00:11' }])).not.toBe(base);
    expect(resultFingerprint([])).not.toBe(base);
  });
});
