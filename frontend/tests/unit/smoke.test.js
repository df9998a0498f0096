import { describe, it, expect } from 'vitest'
import { readFileSync } from 'node:fs'
import { createSSRApp } from 'vue'
import { compileScript, parse } from 'vue/compiler-sfc'
import { renderToString } from 'vue/server-renderer'
import App from '../../src/App.vue'

describe('page', () => {
  it('renders the title bar and the initial shelf before anything loads', async () => {
    const html = await renderToString(createSSRApp(App))
    expect(html).toContain('Vessa阅读器')
    expect(html).toContain('默认书架')
    // Not known to be empty until the bookshelf file has been read.
    expect(html).not.toContain('这个书架还是空的')
    expect(html).toContain('accept=".txt,.epub"')
  })

  it("binds every name of the root's template to its own state", () => {
    // A name the script does not define compiles to a plain, non-reactive
    // property of the instance: the views would read and write a copy of the
    // root's state that nothing else sees.
    const source = readFileSync(new URL('../../src/App.vue', import.meta.url), 'utf8')
    const { content } = compileScript(parse(source).descriptor, { id: 'app', inlineTemplate: true })
    expect(content.match(/_ctx\.\w+/g) ?? []).toEqual([])
  })
})
