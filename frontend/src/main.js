import { createApp } from 'vue'
import App from './App.vue'
import './style.css'
import './styles/reader.css'

createApp(App).mount('#app')
