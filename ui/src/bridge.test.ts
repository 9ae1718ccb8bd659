import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  CommandError,
  createHttpTransport,
  createNativeTransport,
  errorText,
  invoke,
  listen,
  setTransport,
} from './bridge';
import { createBrowserPlatform, createNativePlatform, setPlatform } from './platform';

type NativeHandler = { postMessage: ReturnType<typeof vi.fn> };

function installNative(answer: (msg: { cmd: string; args: unknown }) => unknown): NativeHandler {
  const handler = { postMessage: vi.fn(async (msg: { cmd: string; args: unknown }) => answer(msg)) };
  (window as unknown as { webkit: unknown }).webkit = { messageHandlers: { tessavane: handler } };
  return handler;
}

afterEach(() => {
  delete (window as unknown as { webkit?: unknown }).webkit;
  delete (window as unknown as { __tessavane_event?: unknown }).__tessavane_event;
  vi.unstubAllGlobals();
});

describe('native transport', () => {
  it('posts {cmd, args} and resolves with the value or the parsed JSON text', async () => {
    const h = installNative(({ cmd }) =>
      cmd === 'get_session' ? '{"projectId":"a"}' : [{ projectId: 'b' }],
    );
    setTransport(createNativeTransport());
    expect(await invoke('get_session', { id: 'a' })).toEqual({ projectId: 'a' });
    expect(await invoke('list_sessions', {})).toEqual([{ projectId: 'b' }]);
    expect(h.postMessage).toHaveBeenCalledWith({ cmd: 'get_session', args: { id: 'a' } });
  });

  it.each([
    ['a plain string', 'unknown session'],
    ['an Error', new Error('unknown session')],
  ])('rejects with the backend text when the shell rejects with %s', async (_name, reason) => {
    installNative(() => {
      throw reason;
    });
    setTransport(createNativeTransport());
    const failure = invoke('get_session', { id: 'x' });
    await expect(failure).rejects.toBeInstanceOf(CommandError);
    await expect(failure).rejects.toThrow('unknown session');
  });

  it('delivers events to listeners, sends one ready message, and stops after unlisten', async () => {
    const h = installNative(() => null);
    setTransport(createNativeTransport());
    const got: unknown[] = [];
    const off = listen('queue://state', (p) => got.push(p));
    listen('scan://event', () => undefined);
    await Promise.resolve();
    const fire = (window as unknown as { __tessavane_event: (n: string, p: unknown) => void })
      .__tessavane_event;
    fire('queue://state', { active: null, done: [], remaining: [], total: 0 });
    fire('queue://state', '{"active":"a","done":[],"remaining":[],"total":1}');
    fire('download://progress', {});
    off();
    fire('queue://state', { active: 'b', done: [], remaining: [], total: 1 });
    expect(got).toEqual([
      { active: null, done: [], remaining: [], total: 0 },
      { active: 'a', done: [], remaining: [], total: 1 },
    ]);
    expect(h.postMessage.mock.calls.filter(([m]) => m.cmd === '__ready')).toHaveLength(1);
  });
});

describe('HTTP transport', () => {
  it('posts JSON to /invoke/<name> and reads 200 as the result, 4xx as the error text', async () => {
    const fetchMock = vi.fn(async (url: string, init: RequestInit) => {
      const args = JSON.parse(String(init.body)) as { id: string };
      if (args.id === 'a') return new Response('{"projectId":"a"}', { status: 200 });
      return new Response('"unknown session"', { status: 400 });
    });
    vi.stubGlobal('fetch', fetchMock);
    const t = createHttpTransport();
    expect(await t.invoke('get_session', { id: 'a' })).toEqual({ projectId: 'a' });
    await expect(t.invoke('get_session', { id: 'b' })).rejects.toThrow(
      new CommandError('get_session', 'unknown session'),
    );
    const [url, init] = fetchMock.mock.calls[0]!;
    expect(url).toBe('/invoke/get_session');
    expect(init.method).toBe('POST');
    expect(init.body).toBe('{"id":"a"}');
  });

  it('answers null for an empty body and keeps a non-JSON error body as text', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async (url: string) =>
        url.endsWith('cancel_queue')
          ? new Response('null', { status: 200 })
          : new Response('Unauthorized', { status: 401 }),
      ),
    );
    const t = createHttpTransport();
    expect(await t.invoke('cancel_queue', {})).toBeNull();
    await expect(t.invoke('list_sessions', {})).rejects.toThrow('Unauthorized');
  });

  it('listens on one EventSource for every event name', () => {
    const sources: { url: string; listeners: Map<string, (e: MessageEvent) => void> }[] = [];
    class FakeEventSource {
      listeners = new Map<string, (e: MessageEvent) => void>();
      constructor(readonly url: string) {
        sources.push(this);
      }
      addEventListener(name: string, fn: (e: MessageEvent) => void) {
        this.listeners.set(name, fn);
      }
    }
    vi.stubGlobal('EventSource', FakeEventSource);
    const t = createHttpTransport();
    const got: unknown[] = [];
    const off = t.listen('scan://event', (p) => got.push(p));
    t.listen('queue://state', () => undefined);
    expect(sources).toHaveLength(1);
    expect(sources[0]!.url).toBe('/events');
    const send = sources[0]!.listeners.get('scan://event')!;
    send(new MessageEvent('scan://event', { data: '{"sessionId":"a","type":"log"}' }));
    send(new MessageEvent('scan://event', { data: 'not json' }));
    off();
    send(new MessageEvent('scan://event', { data: '{"sessionId":"b"}' }));
    expect(got).toEqual([{ sessionId: 'a', type: 'log' }]);
  });
});

describe('errorText', () => {
  it.each([
    [new CommandError('x', 'no broadcast file selected'), 'no broadcast file selected'],
    ['HTTP 404 Not Found', 'HTTP 404 Not Found'],
    [{ code: 1 }, '{"code":1}'],
  ])('%j', (e, text) => {
    expect(errorText(e)).toBe(text);
  });
});

describe('platform', () => {
  it('native dialog sends the filter as filterName and extensions', async () => {
    const h = installNative(({ cmd }) => (cmd === '__dialog_open' ? ['/v/a.mp4'] : null));
    const p = createNativePlatform('http://127.0.0.1:9/T/media');
    setPlatform(p);
    const answer = await p.openDialog({
      multiple: false,
      filters: [{ name: 'Video', extensions: ['mp4', 'mov'] }],
    });
    expect(answer).toEqual(['/v/a.mp4']);
    expect(h.postMessage).toHaveBeenCalledWith({
      cmd: '__dialog_open',
      args: { multiple: false, filterName: 'Video', extensions: ['mp4', 'mov'] },
    });
    expect(p.assetUrl('/m/a b#1.mp4')).toBe('http://127.0.0.1:9/T/media?path=%2Fm%2Fa%20b%231.mp4');
  });

  it('native drops arrive as the "window://drop" event', async () => {
    installNative(() => null);
    setTransport(createNativeTransport());
    const p = createNativePlatform('');
    const drops: (readonly string[])[] = [];
    const off = p.onFileDrop((paths) => drops.push(paths));
    const fire = (window as unknown as { __tessavane_event: (n: string, x: unknown) => void })
      .__tessavane_event;
    fire('window://drop', { paths: ['/a.mp4', '/b.mp4'] });
    off();
    fire('window://drop', { paths: ['/c.mp4'] });
    expect(drops).toEqual([['/a.mp4', '/b.mp4']]);
  });

  it('browser dialog asks the test hook, and media come from the media route', async () => {
    const p = createBrowserPlatform('/T/media');
    window.__tessavaneDialog = async () => '/x/one.mov';
    try {
      expect(await p.openDialog({ multiple: false, filters: [] })).toBe('/x/one.mov');
    } finally {
      delete window.__tessavaneDialog;
    }
    expect(p.assetUrl('/m/clip.mp4')).toBe('/T/media?path=%2Fm%2Fclip.mp4');
  });
});
