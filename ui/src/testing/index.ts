// Helpers for the page's tests: the fake host, a fresh set of stores, records.
export { installFakeHost, type FakeHost } from './fakeHost';
export { resetStores } from './resetStores';
export { makeSession } from './records';
export { freshPage, leavePage } from './page';
export { WebKitStorage, useWebKitStorage } from './webkitStorage';
