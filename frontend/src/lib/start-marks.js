// Named points on the page's timeline (performance marks) where a start waits: the start
// benches read them to say where the time to the first prompt went. A mark costs next to
// nothing and is kept only on that timeline.
export function startMark(name) {
  globalThis.performance?.mark?.(name);
}
