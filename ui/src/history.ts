// The main window's page script.
import { start } from './frame/start.js';

start();
