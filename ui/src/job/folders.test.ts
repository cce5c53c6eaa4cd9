import { describe, expect, it } from 'vitest';
import { commonParentFolder } from './folders';

describe('commonParentFolder', () => {
  it.each([
    ['both under one job folder', '/Volumes/Drive/Job/Selects', '/Volumes/Drive/Job/Others', '/Volumes/Drive/Job'],
    ['only Others', null, '/Volumes/Drive/Job/Others', '/Volumes/Drive/Job'],
    ['only Selects', '/media/anna/SSD/Job/Selects', null, '/media/anna/SSD/Job'],
    ['parents differing only in case', '/Volumes/Drive/JOB/Selects', '/volumes/drive/Job/Others', '/Volumes/Drive/JOB'],
    ['parents sharing a leading part', '/Volumes/Drive/A/Selects', '/Volumes/Drive/B/Others', '/Volumes/Drive'],
    ['parents with nothing in common', 'Drive/Job/Selects', 'Other/Job/Others', 'Drive/Job'],
    ['a drive letter', 'D:\\Job\\Selects', 'D:\\Job\\Others', 'D:\\Job'],
    ['a bare drive', 'D:\\Selects', null, 'D:\\'],
    ['the root', '/Selects', null, '/'],
    ['mixed separators keep the backslash', 'D:/Job\\Selects', 'D:\\Job\\Others', 'D:\\Job'],
    ['neither', null, null, null],
  ])('%s', (_name, selects, others, expected) => {
    expect(commonParentFolder(selects, others)).toBe(expected);
  });
});
