import { describe, it, expect } from 'vitest'
import { createSSRApp } from 'vue'
import { renderToString } from 'vue/server-renderer'
import App from '../../src/App.vue'

describe('page', () => {
  it('renders the title bar and the initial empty shelf before anything loads', async () => {
    const html = await renderToString(createSSRApp(App))
    expect(html).toContain('Vessa阅读器')
    expect(html).toContain('默认书架')
    expect(html).toContain('这个书架还是空的')
    expect(html).toContain('accept=".txt,.epub"')
  })
})
