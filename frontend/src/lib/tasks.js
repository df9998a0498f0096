/**
 * Resolves once the page's other waiting tasks (input, frames) have had their
 * turn. A message, not a timer: a hidden tab runs timers once a second.
 */
export function nextTask() {
  return new Promise((resolve) => {
    const channel = new MessageChannel()
    channel.port1.onmessage = () => {
      channel.port1.close()
      resolve()
    }
    channel.port2.postMessage(null)
  })
}
