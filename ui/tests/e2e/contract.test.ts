import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { commandTable } from '../../src/backend/commandTable';
import { TestHost, hasTestHost } from '../support/testhost';

interface Registered {
  name: string;
  mode: 'sync' | 'async';
  keys: string[];
}

describe.skipIf(!hasTestHost)('the command contract with the back end', () => {
  let host: TestHost;
  beforeAll(async () => {
    host = await new TestHost().start();
  });
  afterAll(async () => {
    await host?.stop();
  });

  it('BackendApi calls every registered command but "model_status", with the same argument keys', async () => {
    const registered = (await (await host.request('/__test/commands')).json()) as Registered[];
    const table = new Map(registered.map((command) => [command.name, [...command.keys].sort()]));
    // Each command is registered once: a second registration would shadow the first.
    expect(registered.filter((command, i) => registered.findIndex((other) => other.name === command.name) !== i)).toStrictEqual([]);

    const used = await commandTable();
    const called = new Map(used.map((use) => [use.cmd, use.keys]));
    expect([...table.keys()].filter((name) => !called.has(name))).toStrictEqual(['model_status']);
    expect([...called.keys()].filter((name) => !table.has(name))).toStrictEqual([]);
    for (const [name, keys] of called) expect({ name, keys }).toStrictEqual({ name, keys: table.get(name) });
  });
});
