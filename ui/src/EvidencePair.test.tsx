import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setFrameRoute } from './bridge';
import { assetOfRow, EvidencePair, LISTEN_SECONDS } from './EvidencePair';
import { installFakeBridge, makeAsset } from './testing/fakeBridge';
import type { ResultRow } from './types';

const broadcast = { path: '/media/show.mp4', displayName: 'show.mp4' };
const assets = [
  makeAsset({ id: 'a-clip', displayName: 'clip.mp4', mediatype: 'video', localPath: '/m/clip.mp4' }),
  makeAsset({ id: 'a-photo', displayName: 'harbour.jpg', mediatype: 'photo', localPath: '/m/harbour.jpg' }),
  makeAsset({ id: 'a-tune', displayName: 'tune.wav', mediatype: 'audio', localPath: '/m/tune.wav' }),
  makeAsset({ id: 'a-dup', displayName: 'clip.mp4', mediatype: 'video', localPath: '/m/other.mp4' }),
];
const row = (description: string, fields: Partial<ResultRow> = {}): ResultRow => ({
  id: 'row-1',
  start: '00:00:12:10',
  end: '00:00:15:00',
  reference: '',
  description,
  type: 'video',
  rightholder: '',
  ...fields,
});

const playBroadcast = vi.fn();
const pauseBroadcast = vi.fn();
function show(r: ResultRow | null) {
  return render(
    <EvidencePair
      sessionId="s-1"
      row={r}
      assets={assets}
      broadcast={broadcast}
      showTime={(t) => `P${t}`}
      playBroadcast={playBroadcast}
      pauseBroadcast={pauseBroadcast}
    />,
  );
}

beforeEach(() => {
  installFakeBridge();
  playBroadcast.mockReset();
  pauseBroadcast.mockReset();
});
afterEach(() => {
  setFrameRoute(() => null);
  vi.useRealTimers();
});

describe('EvidencePair', () => {
  it('finds the first asset of the row description', () => {
    expect(assetOfRow(row('clip.mp4'), assets)?.id).toBe('a-clip');
    expect(assetOfRow(row('gone.mp4'), assets)).toBeNull();
  });

  it('asks for a row while none is selected', () => {
    show(null);
    expect(screen.getByText(/Select a row/)).toBeInTheDocument();
  });

  it("holds the clip at the matched moment and the broadcast at the row's start", () => {
    show(row('clip.mp4', { assetStart: 3.5 }));
    const clip = screen.getByLabelText('Asset clip.mp4');
    expect(clip).toHaveAttribute('src', 'media:///m/clip.mp4');
    expect(clip).toHaveAttribute('data-seconds', '3.5');
    const b = screen.getByLabelText("Broadcast at the row's start");
    expect(b).toHaveAttribute('src', 'media:///media/show.mp4');
    expect(b).toHaveAttribute('data-seconds', '12.4');
    expect(screen.getByText('Broadcast at P00:00:12:10')).toBeInTheDocument();
    expect(screen.getByText(/at 3\.5 s/)).toBeInTheDocument();
  });

  it('shows the photo itself', () => {
    show(row('harbour.jpg', { type: 'photo' }));
    expect(screen.getByRole('img', { name: 'Asset harbour.jpg' })).toHaveAttribute(
      'src',
      'media:///m/harbour.jpg',
    );
  });

  it('takes pictures from the frame route when there is one', () => {
    setFrameRoute((r) => `/frame/${r.sessionId}/${r.source}/${r.assetId ?? '-'}${r.path}@${r.seconds}`);
    show(row('clip.mp4', { assetStart: 2 }));
    expect(screen.getByRole('img', { name: 'Asset clip.mp4' })).toHaveAttribute(
      'src',
      '/frame/s-1/asset/a-clip/m/clip.mp4@2',
    );
    expect(screen.getByRole('img', { name: "Broadcast at the row's start" })).toHaveAttribute(
      'src',
      '/frame/s-1/broadcast/-/media/show.mp4@12.4',
    );
  });

  it('plays the recording from the matched moment, then the broadcast at the row, each a few seconds', () => {
    vi.useFakeTimers();
    show(row('tune.wav', { type: 'audio', assetStart: 7 }));
    const audio = document.querySelector('audio')!;
    audio.play = vi.fn(() => Promise.resolve());
    audio.pause = vi.fn();
    fireEvent.click(screen.getByRole('button', { name: 'A · recording' }));
    expect(audio.currentTime).toBe(7);
    expect(audio.play).toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(LISTEN_SECONDS * 1000));
    expect(audio.pause).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: 'B · broadcast' }));
    expect(playBroadcast).toHaveBeenCalledWith(12.4);
    expect(pauseBroadcast).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(LISTEN_SECONDS * 1000));
    expect(pauseBroadcast).toHaveBeenCalledTimes(1);
  });
});
