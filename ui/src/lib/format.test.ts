import { describe, expect, it } from 'vitest';
import {
  fileName, formatBytes, formatClock, formatClock24, formatCount, formatDuration, formatRate, formatTimeLeft, shortPath,
  volumeName,
} from './format';

describe('display formats', () => {
  it.each([
    [0, '0 B'],
    [1023.4, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1.5 * 1024 ** 2, '1.5 MB'],
    [99.94 * 1024 ** 2, '99.9 MB'],
    [120 * 1024 ** 3, '120 GB'],
    [2048 * 1024 ** 4, '2048 TB'],
  ])('formatBytes(%s) = %s', (bytes, text) => expect(formatBytes(bytes)).toBe(text));

  it.each([
    [1536, '1.5 KB/s'],
    [-5, '0 B/s'],
    [0, '0 B/s'],
  ])('formatRate(%s) = %s', (rate, text) => expect(formatRate(rate)).toBe(text));

  it.each([
    [0, '1 s'],
    [0.4, '1 s'],
    [59.4, '59 s'],
    [59.6, '1 min 00 s'],
    [65, '1 min 05 s'],
    [3599, '59 min 59 s'],
    [3600, '1 h 00 min'],
    [3 * 3600 + 7 * 60 + 20, '3 h 07 min'],
  ])('formatDuration(%s) = %s', (secs, text) => expect(formatDuration(secs)).toBe(text));

  it.each([
    [59, 'under a minute'],
    [60, '≈ 1 min'],
    [89 * 60, '≈ 89 min'],
    [89.6 * 60, '≈ 1 h 30 min'],
    [125 * 60, '≈ 2 h 05 min'],
  ])('formatTimeLeft(%s) = %s', (secs, text) => expect(formatTimeLeft(secs)).toBe(text));

  it('formats clocks with two-digit hour and minute', () => {
    const at = new Date(2024, 4, 1, 7, 5, 9);
    expect(formatClock(at)).toMatch(/07:05|7:05/);
    expect(formatClock24(new Date(2024, 4, 1, 19, 5))).toBe('19:05');
    expect(formatCount(1234567)).toBe((1234567).toLocaleString());
  });

  it.each([
    ['/Users/me/Shoot/', 'Shoot'],
    ['C:\\Photos\\Day 1\\', 'Day 1'],
    ['IMG_0001.CR3', 'IMG_0001.CR3'],
    ['/', '/'],
  ])('fileName(%s) = %s', (path, name) => expect(fileName(path)).toBe(name));

  it.each([
    ['E:\\DCIM', 'E:'],
    ['/Volumes/EOS_DIGITAL/DCIM', 'EOS_DIGITAL'],
    ['/media/anna/EOS_DIGITAL/DCIM', 'EOS_DIGITAL'],
    ['/run/media/anna/SD/DCIM', 'SD'],
    ['/home/anna/Pictures', 'Pictures'],
  ])('volumeName(%s) = %s', (path, name) => expect(volumeName(path)).toBe(name));

  it.each([
    ['cloud:dropbox?folder=id%3Aabc&label=%2FClients%2FSmith', 'Dropbox · /Clients/Smith'],
    ['cloud:gdrive?folder=root', 'Google Drive · Top folder'],
    ['cloud:box?folder=0&label=', 'Box · Top folder'],
    ['/Volumes/Backup A/Jobs/2024', 'Backup A · 2024'],
    ['/Volumes/Backup A', 'Backup A'],
    ['/media/anna/T7/Shoots', 'T7 · Shoots'],
    ['E:\\', 'E:'],
    ['E:\\Backups', 'E: · Backups'],
    ['/home/anna/Backups', 'Backups'],
  ])('shortPath(%s) = %s', (path, text) => expect(shortPath(path)).toBe(text));
});
