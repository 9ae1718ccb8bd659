import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { initPlatform } from './platform';
import { SessionsProvider } from './SessionsProvider';
import './styles.css';

async function start(): Promise<void> {
  await initPlatform();
  const root = document.getElementById('root');
  if (!root) return;
  createRoot(root).render(
    <StrictMode>
      <SessionsProvider>
        <App />
      </SessionsProvider>
    </StrictMode>,
  );
}

void start();
