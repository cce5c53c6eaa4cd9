import { describe, expect, it } from 'vitest';
import { JobHistoryView } from '../history/JobHistoryView';
import { PhotoSearchView } from '../search/PhotoSearchView';
import { HistoryView, SearchView } from './views';

describe('the overlay slots', () => {
  it('hold the history and search views, not placeholders', () => {
    expect(HistoryView).toBe(JobHistoryView);
    expect(SearchView).toBe(PhotoSearchView);
  });
});
