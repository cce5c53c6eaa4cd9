// Real JPEG thumbnails for page tests, drawn by the page engine itself: a coloured field of the
// given size with a pale bar, so shape and orientation show in screenshots.

import { writeFileSync } from 'node:fs';
import type { Browser } from 'playwright-core';

export async function writeThumbs(browser: Browser, thumbs: Array<{ path: string; width: number; height: number; hue: number }>): Promise<void> {
  const page = await browser.newPage();
  try {
    for (const { path, width, height, hue } of thumbs) {
      const data = await page.evaluate(
        ([w, h, tone]) => {
          const canvas = document.createElement('canvas');
          canvas.width = w;
          canvas.height = h;
          const g = canvas.getContext('2d')!;
          g.fillStyle = `hsl(${tone}, 45%, 45%)`;
          g.fillRect(0, 0, w, h);
          g.fillStyle = 'rgba(255,255,255,0.8)';
          g.fillRect(w * 0.3, h * 0.2, w * 0.15, h * 0.6);
          return canvas.toDataURL('image/jpeg', 0.8).split(',')[1];
        },
        [width, height, hue] as [number, number, number],
      );
      writeFileSync(path, Buffer.from(data, 'base64'));
    }
  } finally {
    await page.close();
  }
}
