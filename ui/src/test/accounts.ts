import type { Account } from '../backend/types';

export function account(overrides: Partial<Account> = {}): Account {
  return {
    server: 'http://127.0.0.1:9',
    workspace: { id: 'w1', name: 'Berg Studio' },
    offline: false,
    profile: {
      name: 'Anna Berg',
      email: 'anna@berg.example',
      avatar: null,
      capabilities: [],
      plan: { name: 'Pro' },
      storage: { usedBytes: 81e9, totalBytes: 100e9 },
    },
    plan: { name: 'Pro' },
    galleries: [],
    manage: true,
    ...overrides,
  };
}
