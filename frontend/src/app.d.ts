// Names the page finds at run time without importing them: the build's constant and the
// transport the webview layer injects at document start (see lib/backend/index.js).

declare global {
  /** The program's version, from the CMake project (vite.config.js). */
  const __QUORVANE_VERSION__: string;

  interface QuorvaneTransport {
    invoke(cmd: string, args?: object): Promise<any>;
    listen(
      event: string,
      handler: (e: { event: string; payload: any }) => void,
    ): Promise<() => void>;
    channel?(onmessage: (message: any) => void): { close(): void; toJSON(): unknown };
    onCloseRequested?(fn: () => unknown): () => void;
  }

  interface Window {
    __quorvane_ipc?: QuorvaneTransport;
  }
}

export {};
