@echo off
rem Burnbox's demo: burnbox-cli.exe on the simulated bridge board, with the demo's settings
rem (README.txt). The start menu's "Burnbox demo" runs this; the window stays open at the
rem end until a key is pressed. The exit status is burnbox-cli.exe's.
cd /d "%~dp0.."
burnbox-cli.exe --settings demo\IAP\IAP.ini --simulate demo\simulator.ini
set status=%errorlevel%
pause
exit /b %status%
