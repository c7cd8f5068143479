import { Component, type ErrorInfo, type ReactNode } from 'react';
import { textFor } from '../stores/texts';

interface State {
  error: Error | null;
}

/** Replaces the whole interface with an error page when drawing fails; the stores survive. */
export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: Error): State {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    console.error('[ErrorBoundary]', error?.message, info.componentStack);
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="error-page h-screen overflow-auto whitespace-pre-wrap break-words bg-[#1a1a2e] p-8 font-mono text-[#eee]" role="alert">
        <h1 className="mb-4 text-lg font-bold text-[#e94560]">{textFor('error.title')}</h1>
        <pre className="mb-6 whitespace-pre-wrap text-[12px] text-[#eee]">
          {String(error?.message ?? error)}
          {'\n\n'}
          {error?.stack ?? ''}
        </pre>
        <button type="button" className="rounded-[6px] bg-[#e94560] px-4 py-2 text-white" onClick={() => this.setState({ error: null })}>
          {textFor('error.recover')}
        </button>
      </div>
    );
  }
}
