// The page lives inside the desktop program's webview: no server rendering, no prerendered HTML.
export const ssr = false;
export const prerender = false;
