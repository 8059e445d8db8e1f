@echo off
rem Registers the media parser beside this file for every user of this
rem computer (what setup does, without setup). Needs an elevated prompt.
rem Another media parser already installed keeps its name.
rem Kept as UTF-8 here; scripts/package writes it in code page 866 with CR LF,
rem the code page cmd's console uses on Russian Windows.
setlocal
net session >nul 2>&1
if errorlevel 1 (
  echo Нужны права администратора: щёлкните %~nx0 правой кнопкой мыши и выберите "Запуск от имени администратора".
  echo Ничего не зарегистрировано.
  exit /b 2
)
regsvr32 /s "%~dp0mediaparser.dll"
if errorlevel 1 (
  echo Не удалось зарегистрировать %~dp0mediaparser.dll ^(ошибка regsvr32 %errorlevel%^).
  exit /b 1
)
echo Зарегистрирован %~dp0mediaparser.dll.
echo Запускайте LiveViewPlayer.exe из папки, в которую он должен сохранять файлы.
exit /b 0
