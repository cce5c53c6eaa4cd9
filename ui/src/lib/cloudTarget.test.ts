import { describe, expect, it } from 'vitest';
import { readCloudTarget, writeCloudTarget } from './cloudTarget';
import type { CloudDestination } from './cloudTarget';
import { shortPath } from './format';

describe('cloud destination text', () => {
  it.each<[CloudDestination, string, string]>([
    [{ provider: 'dropbox', folderId: '', label: '' }, 'cloud:dropbox?folder=&label=', 'Dropbox · Top folder'],
    [{ provider: 'box', folderId: '0', label: '' }, 'cloud:box?folder=0&label=', 'Box · Top folder'],
    [{ provider: 'googleDrive', folderId: 'root', label: '' }, 'cloud:gdrive?folder=root&label=', 'Google Drive · Top folder'],
    [
      { provider: 'box', folderId: '123', label: 'Shoots/Ann & Bo = 1+1 é' },
      'cloud:box?folder=123&label=Shoots%2FAnn+%26+Bo+%3D+1%2B1+%C3%A9',
      'Box · Shoots/Ann & Bo = 1+1 é',
    ],
    [
      { provider: 'dropbox', folderId: 'id:a*b-c.d_e~f', label: 'Jobs/2024' },
      'cloud:dropbox?folder=id%3Aa*b-c.d_e%7Ef&label=Jobs%2F2024',
      'Dropbox · Jobs/2024',
    ],
  ])('%j is written %s, read back and shown %s', (destination, text, shown) => {
    expect(writeCloudTarget(destination)).toBe(text);
    expect(readCloudTarget(text)).toEqual(destination);
    expect(shortPath(text)).toBe(shown);
  });

  it.each([
    // Read as the back end reads them: a missing label is empty, the last repeated key wins, "+" is a blank.
    ['cloud:gdrive?folder=root', { provider: 'googleDrive', folderId: 'root', label: '' }],
    ['cloud:dropbox?label=x&folder=a+b', { provider: 'dropbox', folderId: 'a b', label: 'x' }],
    ['cloud:box?folder=1&folder=2&label=A&label=B', { provider: 'box', folderId: '2', label: 'B' }],
    ['cloud:box?folder=1?2', { provider: 'box', folderId: '1?2', label: '' }],
  ])('reads %s', (text, destination) => expect(readCloudTarget(text)).toEqual(destination));

  it.each([
    'cloud:onedrive?folder=1',
    'cloud:box?label=x',
    'cloud:box??folder=1',
    'cloud:googleDrive?folder=root',
    'cloud:Dropbox?folder=x',
    'Cloud:box?folder=x',
    'cloud:box',
    'cloud:',
    '/Volumes/Backup/cloud:box?folder=1',
    '/home/anna/Backups',
  ])('%s is not a cloud destination and shows as a path', (text) => {
    expect(readCloudTarget(text)).toBeNull();
    expect(shortPath(text)).not.toMatch(/ · Top folder$|^(Dropbox|Box|Google Drive) · /);
  });
});
