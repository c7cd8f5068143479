import { useEffect, useState } from 'react';
import { sendToHost } from './host/transport';

// Until the views arrive: one host call and its answer.
export function App() {
  const [answer, setAnswer] = useState('…');
  useEffect(() => {
    sendToHost('ping', {}).then(
      (v) => setAnswer(String(v)),
      (e) => setAnswer(`error: ${String(e)}`),
    );
  }, []);
  return (
    <main className="p-6">
      <h1 className="text-xl font-semibold">Nalvo-Flarecrest</h1>
      <p data-testid="ping-answer">{answer}</p>
    </main>
  );
}
