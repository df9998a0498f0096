// How the core calls the host when nothing waits for the answer.

export const messageOf = (err) => (err instanceof Error ? err.message : String(err))

/** A window or stealth call: neither its result nor its failure matters. */
export function fireAndForget(method, ...args) {
  try {
    Promise.resolve(method(...args)).catch(() => {})
  } catch {
    // Nothing to tell the user.
  }
}
