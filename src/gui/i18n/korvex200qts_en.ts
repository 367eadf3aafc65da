<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>TAboutForm</name>
    <message>
        <source>About</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Korvex200QTS Flash MCU Programmer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version V1.2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Gang programmer host for Rozedir FU68xx motor-control MCUs: up to eight programmer units at once.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TChipSelectForm</name>
    <message>
        <source>Chip Selection Dialog</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Chip Series Select:   </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Chip Type Select:   </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Chip Info</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Flash Size:  </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>4 KB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>EEP Memory:  </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>512 Bytes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Chip Selected: </source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TConfigSNForm</name>
    <message>
        <source>Config S/N Constant</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SN地址：</source>
        <translation>S/N address:</translation>
    </message>
    <message>
        <source> SN地址区域 </source>
        <translation> S/N area </translation>
    </message>
    <message>
        <source>主数据地址区</source>
        <translation>Main data area</translation>
    </message>
    <message>
        <source>EEP数据地址区</source>
        <translation>EEP data area</translation>
    </message>
    <message>
        <source>数据格式</source>
        <translation>Data format</translation>
    </message>
    <message>
        <source>字符串数据</source>
        <translation>Text data</translation>
    </message>
    <message>
        <source>16进制数据</source>
        <translation>Hex data</translation>
    </message>
    <message>
        <source>数据内容(16进制格式以空格分隔）：   </source>
        <translation>Data (hex bytes separated by blanks):</translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TFormOfsAddr</name>
    <message>
        <source>设置BIN文件偏移地址</source>
        <translation>Binary File Offset</translation>
    </message>
    <message>
        <source>设置BIN文件偏移地址：         </source>
        <translation>Offset of the binary file:</translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TKorvexQTSxPrg</name>
    <message>
        <source>Korvex200QTS Programmer Wizard</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>Exit Application</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;加载数据</source>
        <translation>&amp;Load Data</translation>
    </message>
    <message>
        <source>Load Object File</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>加载更多数据</source>
        <translation>Load More</translation>
    </message>
    <message>
        <source>下载</source>
        <translation>Send</translation>
    </message>
    <message>
        <source>下载目标程序到编程器的FLASH中</source>
        <translation>Download the target program into the programmer's flash</translation>
    </message>
    <message>
        <source>自动</source>
        <translation>Auto</translation>
    </message>
    <message>
        <source>编程、校验并写入Option Bytes</source>
        <translation>Program, verify and write the option bytes</translation>
    </message>
    <message>
        <source>查空</source>
        <translation>Blank</translation>
    </message>
    <message>
        <source>目标MCU Flash查空</source>
        <translation>Blank-check the target MCU's flash</translation>
    </message>
    <message>
        <source>擦除</source>
        <translation>Erase</translation>
    </message>
    <message>
        <source>在线擦除目标MCU Flash</source>
        <translation>Erase the target MCU's flash</translation>
    </message>
    <message>
        <source>编程</source>
        <translation>Program</translation>
    </message>
    <message>
        <source>将目标代码写入到MCU的Flash中</source>
        <translation>Write the target code into the MCU's flash</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Verify</translation>
    </message>
    <message>
        <source>编程数据的校验</source>
        <translation>Verify the programmed data</translation>
    </message>
    <message>
        <source>打开工程</source>
        <translation>Open Project</translation>
    </message>
    <message>
        <source>加载工程文件</source>
        <translation>Load a project file</translation>
    </message>
    <message>
        <source>写Config</source>
        <translation>Write Config</translation>
    </message>
    <message>
        <source>Option Bytes的写入</source>
        <translation>Write the option bytes</translation>
    </message>
    <message>
        <source>Chip Setting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>芯片设置</source>
        <translation>Chip</translation>
    </message>
    <message>
        <source>MCU 型号：</source>
        <translation>MCU type:</translation>
    </message>
    <message>
        <source>请选择目标MCU的型号...</source>
        <translation>Choose the target MCU type...</translation>
    </message>
    <message>
        <source>...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Set Config</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Flash 容量：</source>
        <translation>Flash size:</translation>
    </message>
    <message>
        <source>xxxxKB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Data  EEP：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>xxxxx</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>非空报错退出</source>
        <translation>Stop if not blank</translation>
    </message>
    <message>
        <source>FICE复用模式</source>
        <translation>FICE shared mode</translation>
    </message>
    <message>
        <source>3.3V</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>5.0V</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Slow FICE CLK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fast FICE CLK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>烧写功能配置</source>
        <translation>Programming Settings</translation>
    </message>
    <message>
        <source>数量设置和芯片检测</source>
        <translation>Count, Detection</translation>
    </message>
    <message>
        <source>限制烧写总数</source>
        <translation>Limit the count</translation>
    </message>
    <message>
        <source>最大烧写数量：</source>
        <translation>Count limit:</translation>
    </message>
    <message>
        <source>自动芯片检测</source>
        <translation>Automatic chip detection</translation>
    </message>
    <message>
        <source>芯片放入稳定时间(ms)： </source>
        <translation>Insertion settle (ms):</translation>
    </message>
    <message>
        <source>芯片拿开稳定时间(ms)：  </source>
        <translation>Removal settle (ms):</translation>
    </message>
    <message>
        <source>Run and then Shut</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ms</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>信号输出控制</source>
        <translation>Outputs</translation>
    </message>
    <message>
        <source>编程完成后关闭电源输出</source>
        <translation>Power off when done</translation>
    </message>
    <message>
        <source>编程完成后启动芯片</source>
        <translation>Start the chip when done</translation>
    </message>
    <message>
        <source>上电稳定时间(ms)：     </source>
        <translation>Power-on (ms):</translation>
    </message>
    <message>
        <source>掉电稳定时间(ms)：     </source>
        <translation>Power-off (ms):</translation>
    </message>
    <message>
        <source>复位信号（RESET）</source>
        <translation>Reset signal (RESET)</translation>
    </message>
    <message>
        <source>输出常低电平</source>
        <translation>Held low</translation>
    </message>
    <message>
        <source>关闭输出(高阻)</source>
        <translation>High-Z</translation>
    </message>
    <message>
        <source>输出复位后关闭</source>
        <translation>Reset, then off</translation>
    </message>
    <message>
        <source>序列号设置</source>
        <translation>Serial No.</translation>
    </message>
    <message>
        <source>添加序列号功能</source>
        <translation>Add serial numbers</translation>
    </message>
    <message>
        <source>序列号只存储于Flash区域！</source>
        <translation>Serial numbers are stored in flash only!</translation>
    </message>
    <message>
        <source>序列号十进制显示</source>
        <translation>Decimal S/N</translation>
    </message>
    <message>
        <source>序列号1初值：</source>
        <translation>S/N 1 start:</translation>
    </message>
    <message>
        <source>0x00000000</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>序列号增量：</source>
        <translation>S/N step:</translation>
    </message>
    <message>
        <source>0x01</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>序列号地址：</source>
        <translation>S/N address:</translation>
    </message>
    <message>
        <source>0x0000FFF0</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>大端模式(Big Endian)</source>
        <translation>Big endian</translation>
    </message>
    <message>
        <source>允许联机序列号</source>
        <translation>S/N from the PC</translation>
    </message>
    <message>
        <source>设置固定SN初始数据</source>
        <translation>Fixed S/N Data</translation>
    </message>
    <message>
        <source>通讯配置</source>
        <translation>Connection</translation>
    </message>
    <message>
        <source>选择设备：</source>
        <translation>Unit:</translation>
    </message>
    <message>
        <source>查找并连接设备</source>
        <translation>Find and Connect Units</translation>
    </message>
    <message>
        <source>Device = ??????</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>color: red;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Main Flash</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>EEP Data</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Command</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Load Object File</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>F3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Save Memory to File</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>F2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show &amp;Option Byte</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ctrl+S</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save to Project File</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ctrl+F2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Load From Project File</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ctrl+F3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>E&amp;xit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ctrl+X</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Download</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>F4</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Auto Program</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>F5</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Blank Check</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>F7</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Erase Chip</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>F8</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Programming</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>F9</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Verification</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>F10</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Read Chip Check&amp;Sum</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Read Chip ID</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ctrl+I</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Read Chip Memory</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>F12</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Do Firmware Ppgrade</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start Off-line Progrm</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Read Address</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>F1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TSetAddressForm</name>
    <message>
        <source>Specify Read Address</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>设置需要读取的首地址：  </source>
        <translation>First address to read:</translation>
    </message>
    <message>
        <source>设置需要读取的数据长度：  </source>
        <translation>Number of bytes to read:</translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
