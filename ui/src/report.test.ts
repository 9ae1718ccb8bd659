import { describe, expect, it } from 'vitest';
import { fillRowsFromAsset, reportFileName, reportRows } from './report';
import { blocksToRows } from './rows';
import { makeAsset } from './testing/fakeBridge';
import type { ResultRow } from './types';

const row = (fields: Partial<ResultRow>): ResultRow => ({
  id: 'row-1',
  start: '00:00:01:00',
  end: '00:00:03:00',
  reference: '',
  description: 'clip.mp4',
  type: 'video',
  rightholder: '',
  ...fields,
});

describe('reportRows', () => {
  it.each([
    // start, end, start timecode -> start, end, duration (as the copy-out)
    ['00:00:05:00', '00:00:07:00', '10:00:00:00', '10:00:05:00', '10:00:07:00', 2],
    ['00:00:01:20', '00:00:02:00', '00:00:00:12', '00:00:02:07', '00:00:02:12', 1],
    ['00:00:09:00', '00:00:03:00', '00:00:00:00', '00:00:09:00', '00:00:03:00', 0],
  ])('%s-%s at %s', (start, end, tc, wantStart, wantEnd, duration) => {
    expect(reportRows([row({ start, end })], tc)).toEqual([
      {
        start: wantStart,
        end: wantEnd,
        duration,
        reference: '',
        description: 'clip.mp4',
        type: 'Video',
        rightholder: '',
      },
    ]);
  });

  it('labels the type and leaves unknown types empty', () => {
    expect(
      reportRows([row({ type: 'photo' }), row({ type: 'image' })], '00:00:00:00').map((r) => r.type),
    ).toEqual(['Foto', '']);
  });
});

describe('reportFileName', () => {
  it.each([
    ['Morning news', 'csv', 'Morning news.csv'],
    ['a/b\\c:d', 'xlsx', 'a b c d.xlsx'],
    ['', 'csv', 'report.csv'],
    ['..', 'csv', 'report.csv'],
  ] as const)('%s', (name, format, want) => {
    expect(reportFileName(name, format)).toBe(want);
  });
});

describe('asset rights', () => {
  it('fills only the rows of the old name', () => {
    const rows = [row({ id: 'a' }), row({ id: 'b', description: 'other.jpg', rightholder: 'X' })];
    const filled = fillRowsFromAsset(rows, 'clip.mp4', {
      displayName: 'Harbour',
      rechthebbende: 'NOS',
      fotobron: 'ANP',
    });
    expect(filled[0]).toEqual(row({ id: 'a', description: 'Harbour', rightholder: 'NOS', reference: 'ANP' }));
    expect(filled[1]).toBe(rows[1]);
  });

  it('rows built from blocks carry the asset start when the block has one', () => {
    const assets = [makeAsset({ displayName: 'clip.mp4', rechthebbende: 'NOS', fotobron: 'ANP' })];
    const rows = blocksToRows(
      [
        { asset: 'clip.mp4', type: 'video', start: '0:00:01', duration: 2, assetStart: 12.5, score: 0.9 },
        { asset: 'clip.mp4', type: 'video', start: '0:00:05', duration: 1 },
      ],
      assets,
    );
    expect(rows[0]).toMatchObject({ assetStart: 12.5, rightholder: 'NOS', reference: 'ANP' });
    expect('assetStart' in rows[1]!).toBe(false);
  });
});
