// Saves: not awaited. A failure leaves the state in memory as it is, to be
// written by the next save; the user is told once, not at every retry, until
// a save succeeds again. Debounced saves wait under a name and are made at
// once when the page quits.
import { messageOf } from './calls.js'

// How long quitting waits for the saves still under way.
export const QUIT_FLUSH_LIMIT = 1000

/** `showStatus(text)` shows the failure of a save. */
export function createSaves(showStatus) {
  const underWay = new Set()
  let failureShown = false
  const timers = {}
  // Debounced saves not yet made, by name.
  const delayed = {}

  /** Calls the host method `method` with `args` as a save. */
  function call(method, ...args) {
    let done
    try {
      done = Promise.resolve(method(...args)).then(
        () => (failureShown = false),
        (err) => {
          if (failureShown) return
          failureShown = true
          showStatus(`保存失败: ${messageOf(err)}`)
        },
      )
    } catch (err) {
      done = Promise.reject(err).catch(() => {})
    }
    underWay.add(done)
    done.finally(() => underWay.delete(done))
  }

  /** Runs `run` `delay` ms after the last request of the same name. */
  function later(name, delay, run) {
    clearTimeout(timers[name])
    delayed[name] = run
    timers[name] = setTimeout(() => {
      delete delayed[name]
      run()
    }, delay)
  }

  /** Drops the debounced save of that name, if one waits. */
  function cancel(name) {
    clearTimeout(timers[name])
    delete delayed[name]
  }

  /** Makes the debounced saves now and waits for every save under way, at most `limit` ms. */
  async function flush(limit = QUIT_FLUSH_LIMIT) {
    for (const [name, run] of Object.entries(delayed)) {
      cancel(name)
      run()
    }
    let timer
    await Promise.race([
      Promise.allSettled([...underWay]),
      new Promise((resolve) => (timer = setTimeout(resolve, limit))),
    ])
    clearTimeout(timer)
  }

  /** Drops every debounced save (the page is going away). */
  function stop() {
    for (const name of Object.keys(timers)) cancel(name)
  }

  return { call, later, cancel, flush, stop }
}
