import { StrictMode } from 'react';
import { App } from './App';

export const firstScreen = () => (
  <StrictMode>
    <App />
  </StrictMode>
);
