// Applies the appearance preference to the document root. Returns a function that undoes any
// listener it installed (for "System", the colour-scheme query's).
/**
 * @param {string} appearance
 * @param {Pick<HTMLElement, 'setAttribute' | 'removeAttribute'>} [root]
 * @param {(query: string) => Pick<MediaQueryList, 'matches' | 'addEventListener' | 'removeEventListener'>} [media]
 */
export function applyTheme(appearance, root = document.documentElement, media = window.matchMedia) {
  const light = (on) =>
    on ? root.setAttribute('data-theme', 'light') : root.removeAttribute('data-theme');
  if (appearance === 'Hell') {
    light(true);
    return () => {};
  }
  if (appearance === 'Dunkel') {
    light(false);
    return () => {};
  }
  const query = media('(prefers-color-scheme: light)');
  const follow = () => light(query.matches);
  follow();
  query.addEventListener('change', follow);
  return () => query.removeEventListener('change', follow);
}
