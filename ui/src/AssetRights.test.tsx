import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { SessionView } from './SessionView';
import { installFakeBridge, makeAsset, makeProject } from './testing/fakeBridge';
import { INITIAL_SCAN_STATE, type ResultRow } from './types';

const row = (id: string, description: string): ResultRow => ({
  id,
  start: '00:00:01:00',
  end: '00:00:03:00',
  reference: '',
  description,
  type: 'video',
  rightholder: '',
});

function renderView(confirm: boolean) {
  const session = makeProject({
    projectId: 's1',
    name: 'Morning news',
    assets: [makeAsset({ id: 'a1', displayName: 'clip.mp4', source: 'local' })],
    resultRows: [row('row-1', 'clip.mp4'), row('row-2', 'other.jpg'), row('row-3', 'clip.mp4')],
  });
  const fake = installFakeBridge({ sessions: [session] });
  fake.platform.confirmAnswers.push(confirm);
  render(<SessionView sessionId="s1" scan={INITIAL_SCAN_STATE} onBack={vi.fn()} onScan={vi.fn()} />);
  return { fake, user: userEvent.setup() };
}

async function setRights(user: ReturnType<typeof userEvent.setup>) {
  await user.click(await screen.findByRole('button', { name: 'Edit rights of clip.mp4' }));
  const form = screen.getByRole('form', { name: 'Rights of clip.mp4' });
  // Typed texts are trimmed.
  fireEvent.change(within(form).getByLabelText('Name'), { target: { value: ' Harbour ' } });
  fireEvent.change(within(form).getByLabelText('Rights holder'), { target: { value: 'NOS' } });
  fireEvent.change(within(form).getByLabelText('Credit'), { target: { value: 'ANP ' } });
  await user.click(within(form).getByRole('button', { name: 'Save' }));
}

describe('asset rights', { timeout: 20000 }, () => {
  it('stores the rights and fills the asset’s rows when the operator agrees', async () => {
    const { fake, user } = renderView(true);
    await setRights(user);
    await waitFor(() => expect(fake.callsOf('set_result_rows')).toHaveLength(1), { timeout: 2000 });
    expect(fake.callsOf('set_asset_rights')).toEqual([
      { sessionId: 's1', id: 'a1', displayName: 'Harbour', rechthebbende: 'NOS', fotobron: 'ANP' },
    ]);
    expect(fake.platform.questions).toEqual([
      'Fill the 2 rows of "clip.mp4" with the name "Harbour", rights holder "NOS" and credit "ANP"?',
    ]);
    const saved = fake.callsOf('set_result_rows')[0]!.rows;
    expect(saved.map((r) => [r.description, r.rightholder, r.reference])).toEqual([
      ['Harbour', 'NOS', 'ANP'],
      ['other.jpg', '', ''],
      ['Harbour', 'NOS', 'ANP'],
    ]);
    expect(await screen.findByText('NOS · ANP')).toBeInTheDocument();
  });

  it('leaves the rows alone when the operator declines', async () => {
    const { fake, user } = renderView(false);
    await setRights(user);
    await waitFor(() => expect(fake.platform.questions).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 500));
    expect(fake.callsOf('set_result_rows')).toEqual([]);
    expect(fake.sessions[0]!.assets[0]!.displayName).toBe('Harbour');
  });

  it('saves the rows as CSV and XLSX through the platform', async () => {
    const { fake, user } = renderView(true);
    const report = await screen.findByRole('group', { name: 'Report' });
    await user.click(within(report).getByRole('button', { name: 'Save CSV…' }));
    await user.click(within(report).getByRole('button', { name: 'Save XLSX…' }));
    await waitFor(() => expect(fake.platform.savedReports).toHaveLength(2));
    expect(fake.platform.savedReports.map((r) => [r.format, r.fileName, r.rows.length])).toEqual([
      ['csv', 'Morning news.csv', 3],
      ['xlsx', 'Morning news.xlsx', 3],
    ]);
    expect(fake.platform.savedReports[0]!.rows[0]).toEqual({
      start: '00:00:01:00',
      end: '00:00:03:00',
      duration: 2,
      reference: '',
      description: 'clip.mp4',
      type: 'Video',
      rightholder: '',
    });
    expect(await screen.findByText('Saved Morning news.xlsx')).toBeInTheDocument();
  });
});
