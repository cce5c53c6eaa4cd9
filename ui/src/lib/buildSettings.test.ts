import { describe, expect, it } from 'vitest';
import * as settings from './buildSettings';

describe('build settings', () => {
  it('are filled in by the build, each a non-empty text', () => {
    for (const name of ['VEDEVE_PAID_PLANS', 'VEDEVE_SUPPORT_EMAIL', 'VEDEVE_UPDATE_HOST', 'VEDEVE_MODEL_HOST'] as const) {
      expect(typeof settings[name]).toBe('string');
      expect(settings[name].length).toBeGreaterThan(0);
    }
  });
});
