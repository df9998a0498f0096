import { createApp } from 'vue'
import App from './App.vue'
import { prepareImportWhenIdle } from './lib/txt.js'
import './style.css'

createApp(App).mount('#app')
prepareImportWhenIdle()
