// The Windows bridge script (windows/webview/bridge.js) in a context with a
// stand-in for the web view's chrome.webview: what the page sends, and what
// it makes of the host's answers and events. Run with `node --test`.
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { test } from 'node:test'
import vm from 'node:vm'

const script = readFileSync(new URL('../bridge.js', import.meta.url), 'utf8')

// A page with the bridge in it; `host(message)` delivers a message from the
// host, `sent` holds what the page posted.
function page() {
  const listeners = []
  const sent = []
  const errors = []
  const window = {
    chrome: {
      webview: {
        postMessage: (text) => sent.push(text),
        addEventListener: (type, fn) => type === 'message' && listeners.push(fn),
      },
    },
  }
  const context = vm.createContext({ window, console: { error: (e) => errors.push(e) } })
  vm.runInContext(script, context)
  const host = (data) => listeners.forEach((fn) => fn({ data }))
  return { vessaHost: window.vessaHost, window, sent, host, errors }
}

test('calls go up as numbered text and settle by their number, in any order', async () => {
  const { vessaHost, sent, host } = page()
  const first = vessaHost.call('LoadSettings', [])
  const second = vessaHost.call('SaveSettings', ['{}'])
  const third = vessaHost.call('NoSuchMethod')
  assert.deepEqual(
    sent.map((t) => JSON.parse(t)),
    [
      { id: 1, method: 'LoadSettings', args: [] },
      { id: 2, method: 'SaveSettings', args: ['{}'] },
      { id: 3, method: 'NoSuchMethod' },
    ],
  )
  host({ id: 3, answer: { error: 'no such method: NoSuchMethod' } })
  host({ id: 2, answer: {} })
  host({ id: 1, answer: { result: '{"fontSize":18}' } })
  host({ id: 1, answer: { result: 'a second answer is ignored' } })
  assert.equal(await first, '{"fontSize":18}')
  assert.equal(await second, undefined)
  await assert.rejects(third, (e) => e === 'no such method: NoSuchMethod')
})

test('events reach their subscribers until cancelled; a failing one does not stop the rest', () => {
  const { vessaHost, host, errors } = page()
  const seen = []
  const cancel = vessaHost.subscribe('window:hidden', () => seen.push('a'))
  vessaHost.subscribe('window:hidden', () => {
    throw new Error('broken subscriber')
  })
  vessaHost.subscribe('window:hidden', () => seen.push('c'))
  vessaHost.subscribe('window:shown', () => seen.push('shown'))
  host({ event: 'window:hidden' })
  cancel()
  host({ event: 'window:hidden' })
  host({ event: 'window:shown' })
  assert.deepEqual(seen, ['a', 'c', 'c', 'shown'])
  assert.equal(errors.length, 2)
})

test('messages that are neither answers nor events are ignored', () => {
  const { vessaHost, host } = page()
  for (const data of [null, 'text', 42, { id: 99, answer: {} }, {}, { event: 7 }]) host(data)
  assert.equal(typeof vessaHost.call, 'function')
})

test('the bridge cannot be replaced by the page', () => {
  const { vessaHost, window } = page()
  assert.throws(() => {
    window.vessaHost = { call: () => 'forged' }
  }, TypeError)
  assert.equal(window.vessaHost, vessaHost)
  assert.ok(Object.isFrozen(vessaHost))
})
