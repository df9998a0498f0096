// The bookshelf record: loaded at start-up and saved after every change.
import { reactive, ref } from 'vue'
import * as shelfOps from '../lib/bookshelf.js'

export function createShelf(host, saves, now) {
  const bookshelf = reactive(shelfOps.initialBookshelf())
  // False until the bookshelf file has been read: an empty shelf before then
  // says nothing about the user's books.
  const loaded = ref(false)

  async function load() {
    try {
      const record = shelfOps.bookshelfFromText(await host.LoadBookshelf())
      bookshelf.shelves = record.shelves
      bookshelf.activeShelf = record.activeShelf
    } catch {
      // The initial record stays; nothing is shown.
    }
    loaded.value = true
  }

  function save() {
    let text
    try {
      text = shelfOps.bookshelfToText(bookshelf)
    } catch (err) {
      console.error('bookshelf not saved', err)
      return
    }
    saves.call(host.SaveBookshelf, text)
  }

  /** Adds a book to the current shelf; returns the record as the shelf holds it (the reactive one). */
  function addBook(book) {
    shelfOps.addBook(bookshelf, book)
    save()
    const shelf = shelfOps.currentShelf(bookshelf)
    return shelf.books.find((b) => b.id === book.id) ?? book
  }

  return {
    bookshelf,
    loaded,
    load,
    save,
    addBook,
    addShelf(name) {
      shelfOps.addShelf(bookshelf, name, now())
      save()
    },
    switchShelf(id) {
      shelfOps.switchShelf(bookshelf, id)
      save()
    },
    renameShelf(id, name) {
      shelfOps.renameShelf(bookshelf, id, name)
      save()
    },
    deleteShelf(id) {
      if (shelfOps.deleteShelf(bookshelf, id)) save()
    },
    /** Takes the book off its shelf; the caller saves once the book's other traces are gone. */
    remove(id) {
      shelfOps.removeBook(bookshelf, id)
    },
  }
}
