// Page tests run in Node but describe the same records the unit tests use.
export { account } from '../../src/test/accounts';
export { snapshot } from '../../src/test/snapshots';
