// A wait for a check that must await something itself (a frame, a timer, a screenshot): the
// test side polls it and awaits each answer. Playwright's waitForFunction cannot take such a
// check: it takes the Promise the predicate returns for a truthy answer at once. The journeys'
// poll, shared: `waitFor(check, { timeout, interval, what })` resolves with the first truthy
// answer and fails with `what` and the last answer (or error) when the time is up.
export { waitFor } from '../../../../tests/e2e/webdriver.js';
