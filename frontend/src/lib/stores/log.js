// One console convention for every failed call or step, so failures can be found by name.
export function logFailure(step, error) {
  console.error(`[Quorvane] ${step} failed:`, error);
}
