// The gallery side of the new-job view: the "Publish to VuskFolio" column head with its refresh
// button, the gallery and collection choosers with the note under them, and their dialogs.

import './pickers.css';
import markUrl from '../assets/vuskfolio-mark.png';
import { Button } from '../components/Button';
import { Icon } from '../components/icons';
import { CollectionChooser } from './CollectionChooser';
import { GalleryChooser } from './GalleryChooser';
import { GalleryLimitDialog } from './GalleryLimitDialog';
import { NameDialog } from './NameDialog';
import type { PickerState } from './pickerState';

/** The chosen collection id that stands for the gallery's unsorted photos. */
const UNSORTED = '';

export function PublishHead({ pickers }: { pickers: PickerState }) {
  return (
    <div className="column-head">
      <img src={markUrl} alt="" width={18} height={18} />
      <h2 className="column-head__title">Publish to VuskFolio</h2>
      <Button
        variant="icon"
        size="small"
        title="Refresh galleries"
        aria-label="Refresh galleries"
        aria-busy={pickers.refreshing || undefined}
        disabled={pickers.refreshing}
        onClick={() => void pickers.refresh(true)}
      >
        <Icon name="retry" className={pickers.refreshing ? 'vusk-spin' : undefined} />
      </Button>
    </div>
  );
}

export function GalleryPickers({ pickers }: { pickers: PickerState }) {
  const note = pickers.note;
  return (
    <div className="gallery-pickers">
      <GalleryChooser
        galleries={pickers.galleries}
        chosenId={pickers.galleryId}
        onChoose={pickers.chooseGallery}
        onOpen={() => void pickers.refresh(false)}
        onCreate={pickers.manage ? () => pickers.setNaming('gallery') : undefined}
      />
      <CollectionChooser
        collections={pickers.collections}
        chosenId={pickers.collectionId}
        unsortedId={UNSORTED}
        disabled={pickers.galleryId === '' || pickers.collectionsNote !== null}
        onChoose={pickers.chooseCollection}
        onCreate={pickers.collectionsNote === null && pickers.manage ? () => pickers.setNaming('collection') : undefined}
      />
      {note !== null && <p className="gallery-pickers__note caption">{note}</p>}
      <NameDialog
        open={pickers.naming === 'gallery'}
        title="New gallery"
        fieldLabel="Gallery name"
        submitLabel="Create"
        maxLength={120}
        initialValue={pickers.galleryName}
        onCreate={pickers.createGallery}
        onClose={() => pickers.setNaming(null)}
      />
      <NameDialog
        open={pickers.naming === 'collection'}
        title="New collection"
        description={`Inside ${pickers.chosenGallery?.title ?? ''}.`}
        fieldLabel="Collection name"
        submitLabel="Create"
        maxLength={60}
        initialValue=""
        onCreate={pickers.createCollection}
        onClose={() => pickers.setNaming(null)}
      />
      <GalleryLimitDialog message={pickers.limit?.message ?? null} onUpgrade={() => void pickers.upgrade()} onClose={pickers.closeLimit} />
    </div>
  );
}
